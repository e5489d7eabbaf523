// The channel's named properties: the typed settings the FTP operations read, and the text table
// that GetProperties reports. Used on the worker thread only.
#pragma once

#include <map>
#include <string>

#include "WirnaFTP/NetChannel.h"

namespace KavriWirna {

class ChannelProperties {
public:
    // Names of the ten properties every reset enters.
    static constexpr const char* kConnectTimeout = "CnTOut";
    static constexpr const char* kOperationTimeout = "OpTOut";
    static constexpr const char* kPassiveMode = "IsPASV";
    static constexpr const char* kActivePort = "Port";
    static constexpr const char* kTransferType = "XfrTyp";
    static constexpr const char* kDirListUtc = "DirListUTC";
    static constexpr const char* kServerTimeDiff = "SrvTimeDiff";
    static constexpr const char* kPathnameCharset = "PathnameCharacterSet";
    static constexpr const char* kFastFileExists = "FastFileExists";
    static constexpr const char* kRenameStyle = "RenameStyle";
    // Names that enter the table only when the host sets them; an absent one means its default.
    static constexpr const char* kFtps = "FTPS";
    static constexpr const char* kTlsVerify = "TLSVerify";
    static constexpr const char* kTlsCaFile = "TLSCAFile";
    static constexpr const char* kStallTimeout = "StallTOut";

    // "FTPS": "off" clear text; "explicit" AUTH TLS required, never a clear-text fallback; "try" AUTH TLS
    // when the server offers it, else clear text (no protection against an active attacker).
    enum class Ftps { Off, Explicit, Try };

    ChannelProperties();  // starts at the defaults

    // Every field back to its default; the table holds exactly the ten default texts (names the host
    // added, "StallTOut" among them, are dropped).
    void Reset();
    // Applies the pairs in order: the table takes each text as given, then the field parses it.
    // A rejected value throws WirnaException 12: the pairs before it stay applied, the rejected text
    // stays in the table, the pairs after it are not looked at.
    void Apply(const PropertyList& properties);
    // Replaces `properties` with the table's (name, text) pairs in ascending byte order of the names.
    void Report(PropertyList& properties) const;
    // Sets one table text without parsing it (the measured "SrvTimeDiff").
    void SetText(const std::string& name, const std::string& text);

    int connectTimeout;        // "CnTOut", seconds; default 300
    int operationTimeout;      // "OpTOut", seconds for the outermost operation and all it runs; default 300
    bool passiveMode;          // "IsPASV"; default true
    std::string activePort;    // "Port", handed to libcurl for active mode; default "-" (libcurl chooses)
    int transferType;          // "XfrTyp": 1 ASCII, 0 binary; default 0 ("I")
    bool dirListUtc;           // "DirListUTC"; default true
    std::string pathnameCharset;  // "PathnameCharacterSet"; default Transcoder::DefaultChannelEncoding()
    bool fastFileExists;       // "FastFileExists" is "yes"; default true
    bool renameStyle1;         // "RenameStyle" is "style1"; default true
    Ftps ftps;                 // "FTPS" "off", "explicit" or "try"; default Off; other texts rejected
    bool tlsVerify;            // "TLSVerify" "true" or "false" (any certificate: unsafe); default true
    std::string tlsCaFile;     // "TLSCAFile", a readable PEM file or empty (the system's store); default ""
    int stallTimeout;          // "StallTOut", seconds without a byte moved or a reply; default 0 (none).
                               // Read as "OpTOut" is, negative rejected too; a rejected text leaves the field

private:
    void ApplyOne(const std::string& name, const std::string& value);

    std::map<std::string, std::string> table_;
};

}  // namespace KavriWirna
