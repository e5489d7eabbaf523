// The channel's named properties: the typed settings the FTP operations read, and the text table
// that GetProperties reports, both driven by one row per property. Used on the worker thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "WirnaFTP/NetChannel.h"

namespace KavriWirna {

class ChannelProperties {
public:
    // The text the connect's clock measurement writes (Row::parse of it changes nothing).
    static constexpr const char* kServerTimeDiff = "SrvTimeDiff";
    // The time the next upload gives its file, and what became of the last one given (SetText).
    static constexpr const char* kPutModTime = "PutModTime";
    static constexpr const char* kPutModTimeResult = "PutModTimeResult";

    // What a rejected value (12) leaves behind.
    enum class Refusal {
        KeepsText,  // the table holds the rejected text; the field is as the parser left it
        Blocks,     // table and field keep the last accepted value, and OpenConnection fails with 12 until
                    // the host sets a value that is accepted: a refused security setting never fails open
    };
    // Which resets put the property back to its default.
    enum class Lifetime {
        UntilClose,    // every CloseConnection resets it
        UntilChanged,  // kept as the host set it until the host sets it again
    };

    // One property: its name, its default text, whether every reset lists it or only a host's setting
    // does, the parser that writes its field, and how a refusal and CloseConnection treat it.
    struct Row {
        const char* name;
        const char* defaultText;  // the field's default is this text parsed
        bool listedBeforeSet;
        bool (*parse)(ChannelProperties& properties, const std::string& value);  // false: value rejected
        Refusal refusal;
        Lifetime lifetime;
    };
    static const std::vector<Row>& Rows();

    // "FTPS": "off" clear text; "explicit" AUTH TLS required, never a clear-text fallback; "try" AUTH TLS
    // when the server offers it, else clear text (no protection against an active attacker).
    enum class Ftps { Off, Explicit, Try };

    ChannelProperties();  // every field at its default; the table lists the rows listed before being set

    // The reset of CloseConnection: the fields of the UntilClose rows back to their defaults, the table
    // back to the listed defaults and the UntilChanged rows' texts (names the host added are dropped).
    void Reset();
    // Applies the pairs in order: the row of each name parses its value into its field, and the table
    // takes the text (for a name without a row, the table alone). A rejected value throws
    // WirnaException 12 as its row's Refusal says: the pairs before it stay applied, the pairs after it
    // are not looked at.
    void Apply(const PropertyList& properties);
    // Replaces `properties` with the table's (name, text) pairs in ascending byte order of the names.
    void Report(PropertyList& properties) const;
    // Sets one table text without parsing it (the measured "SrvTimeDiff").
    void SetText(const std::string& name, const std::string& text);
    // The "PutModTime" the next upload gives its file ("" none), cleared from field and table: it serves one
    // upload. When there is one, "PutModTimeResult" is emptied until that upload reports its outcome.
    std::string TakePutModTime();
    // Throws WirnaException 12 while the last value set for a Blocks row was rejected.
    void CheckConnectable() const;

    int connectTimeout;        // "CnTOut", seconds
    int operationTimeout;      // "OpTOut", seconds for the outermost operation and all it runs
    bool passiveMode;          // "IsPASV"
    std::string activePort;    // "Port", handed to libcurl for active mode; "-" libcurl chooses
    int transferType;          // "XfrTyp": 1 ASCII, 0 binary
    bool dirListUtc;           // "DirListUTC"
    std::string pathnameCharset;  // "PathnameCharacterSet"
    bool fastFileExists;       // "FastFileExists" is "yes"
    bool renameStyle1;         // "RenameStyle" is "style1"
    Ftps ftps;                 // "FTPS"
    bool tlsVerify;            // "TLSVerify" (false: any certificate, unsafe)
    std::string tlsCaFile;     // "TLSCAFile", a readable PEM file or empty (the system's store)
    int stallTimeout;          // "StallTOut", seconds without a byte moved or a reply; 0 none
    bool machineListings;      // "MLSD" "auto": MLSD and MLST where the server's FEAT lists MLST
    bool resume;               // "Resume" "on": a transfer starts at its stream's position
    std::string putModTime;    // "PutModTime": YYYYMMDDHHMMSS (UTC) for the next upload's MFMT, or empty

private:
    void ApplyOne(const std::string& name, const std::string& value);

    std::map<std::string, std::string> table_;
    std::set<std::string> refused_;  // Blocks rows whose last value was rejected
};

}  // namespace KavriWirna
