#include "session/ChannelProperties.h"

#include <unistd.h>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "listing/CalendarDays.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

namespace {

using Refusal = ChannelProperties::Refusal;
using Lifetime = ChannelProperties::Lifetime;

// Names and values travel as C texts on the host's side: whatever follows a NUL is not part of them.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

[[noreturn]] void Reject(const std::string& message) {
    WirnaException error(Error::InvalidArgument);
    error.message = message;
    error.sourceFile = __FILE__;
    error.sourceLine = __LINE__;
    throw error;
}

// Read as atoi reads it; a 0 is accepted only when spelled "0", and the field keeps the 0 either way.
template <int ChannelProperties::*field>
bool TimeLimit(ChannelProperties& properties, const std::string& value) {
    properties.*field = LeadingInteger(value);
    return properties.*field != 0 || value == "0";
}

// Read as a time limit, a negative value refused too; a refusal leaves the field.
bool StallLimit(ChannelProperties& properties, const std::string& value) {
    const int seconds = LeadingInteger(value);
    if ((seconds == 0 && value != "0") || seconds < 0) return false;
    properties.stallTimeout = seconds;
    return true;
}

// Only five spellings turn a boolean property off; every other text, the empty one included, means on.
template <bool ChannelProperties::*field>
bool OnUnlessSpelledOff(ChannelProperties& properties, const std::string& value) {
    properties.*field = !(value == "false" || value == "FALSE" || value == "f" || value == "F" || value == "0");
    return true;
}

// "-" or any text whose leading number is a port; a refusal leaves the field.
bool ActivePort(ChannelProperties& properties, const std::string& value) {
    if (value != "-") {
        const int port = LeadingInteger(value);
        if (port < 1 || port > 65535) return false;
    }
    properties.activePort = value;
    return true;
}

bool TransferType(ChannelProperties& properties, const std::string& value) {
    properties.transferType = (value == "A" || value == "ASCII") ? 1 : 0;
    return true;
}

// A character set iconv cannot convert is accepted, listed, and not used.
bool PathnameCharset(ChannelProperties& properties, const std::string& value) {
    if (Kavri::Transcoder::IsValidEncoding(value)) properties.pathnameCharset = value;
    return true;
}

bool FastFileExists(ChannelProperties& properties, const std::string& value) {
    properties.fastFileExists = value == "yes";
    return true;
}

bool RenameStyle(ChannelProperties& properties, const std::string& value) {
    properties.renameStyle1 = value == "style1";
    return true;
}

// A switch spelled exactly `on` or `off`; any other text is refused and leaves the field.
bool Switch(bool& field, const std::string& value, const char* on, const char* off) {
    if (value != on && value != off) return false;
    field = value == on;
    return true;
}

bool TlsRequest(ChannelProperties& properties, const std::string& value) {
    if (value == "off") properties.ftps = ChannelProperties::Ftps::Off;
    else if (value == "explicit") properties.ftps = ChannelProperties::Ftps::Explicit;
    else if (value == "try") properties.ftps = ChannelProperties::Ftps::Try;
    else return false;
    return true;
}

bool TlsVerify(ChannelProperties& properties, const std::string& value) {
    return Switch(properties.tlsVerify, value, "true", "false");
}

// Checked now, so that a wrong path fails here rather than as a TLS failure at the connect.
bool TlsCaFile(ChannelProperties& properties, const std::string& value) {
    if (!value.empty() && ::access(value.c_str(), R_OK) != 0) return false;
    properties.tlsCaFile = value;
    return true;
}

bool MachineListings(ChannelProperties& properties, const std::string& value) {
    return Switch(properties.machineListings, value, "auto", "off");
}

bool Resume(ChannelProperties& properties, const std::string& value) {
    return Switch(properties.resume, value, "on", "off");
}

// Empty, or a UTC time of exactly 14 digits YYYYMMDDHHMMSS that names a real second (no leap second: MFMT's
// servers refuse one). A refusal clears the field, so that no earlier time is given to the next upload.
bool ModTimeToSet(ChannelProperties& properties, const std::string& value) {
    properties.putModTime.clear();
    if (value.empty()) return true;
    if (value.size() != 14 || value.find_first_not_of("0123456789") != std::string::npos) return false;
    const auto field = [&](size_t at, size_t digits) { return std::stoi(value.substr(at, digits)); };
    const int year = field(0, 4), month = field(4, 2), day = field(6, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    if (field(8, 2) > 23 || field(10, 2) > 59 || field(12, 2) > 59) return false;
    properties.putModTime = value;
    return true;
}

// A text the table reports and nothing reads.
bool TableOnly(ChannelProperties&, const std::string&) { return true; }

constexpr bool kListed = true, kWhenSet = false;

const ChannelProperties::Row* RowNamed(const std::string& name) {
    for (const ChannelProperties::Row& row : ChannelProperties::Rows())
        if (name == row.name) return &row;
    return nullptr;
}

}  // namespace

const std::vector<ChannelProperties::Row>& ChannelProperties::Rows() {
    // "PathnameCharacterSet" defaults to Transcoder::DefaultChannelEncoding().
    static const std::vector<Row> rows = {
        {"CnTOut", "300", kListed, &TimeLimit<&ChannelProperties::connectTimeout>, Refusal::KeepsText,
         Lifetime::UntilClose},
        {"OpTOut", "300", kListed, &TimeLimit<&ChannelProperties::operationTimeout>, Refusal::KeepsText,
         Lifetime::UntilClose},
        {"IsPASV", "true", kListed, &OnUnlessSpelledOff<&ChannelProperties::passiveMode>, Refusal::KeepsText,
         Lifetime::UntilClose},
        {"Port", "-", kListed, &ActivePort, Refusal::KeepsText, Lifetime::UntilClose},
        {"XfrTyp", "I", kListed, &TransferType, Refusal::KeepsText, Lifetime::UntilClose},
        {"DirListUTC", "true", kListed, &OnUnlessSpelledOff<&ChannelProperties::dirListUtc>, Refusal::KeepsText,
         Lifetime::UntilClose},
        {kServerTimeDiff, "nil", kListed, &TableOnly, Refusal::KeepsText, Lifetime::UntilClose},
        {"PathnameCharacterSet", "UTF-8", kListed, &PathnameCharset, Refusal::KeepsText, Lifetime::UntilClose},
        {"FastFileExists", "yes", kListed, &FastFileExists, Refusal::KeepsText, Lifetime::UntilClose},
        {"RenameStyle", "style1", kListed, &RenameStyle, Refusal::KeepsText, Lifetime::UntilClose},
        {"StallTOut", "0", kWhenSet, &StallLimit, Refusal::KeepsText, Lifetime::UntilClose},
        {"MLSD", "auto", kWhenSet, &MachineListings, Refusal::KeepsText, Lifetime::UntilClose},
        {"Resume", "off", kWhenSet, &Resume, Refusal::KeepsText, Lifetime::UntilClose},
        {kPutModTime, "", kWhenSet, &ModTimeToSet, Refusal::KeepsText, Lifetime::UntilClose},
        {kPutModTimeResult, "", kWhenSet, &TableOnly, Refusal::KeepsText, Lifetime::UntilClose},
        {"FTPS", "off", kWhenSet, &TlsRequest, Refusal::Blocks, Lifetime::UntilChanged},
        {"TLSVerify", "true", kWhenSet, &TlsVerify, Refusal::Blocks, Lifetime::UntilChanged},
        {"TLSCAFile", "", kWhenSet, &TlsCaFile, Refusal::Blocks, Lifetime::UntilChanged},
    };
    return rows;
}

ChannelProperties::ChannelProperties() {
    for (const Row& row : Rows()) {
        row.parse(*this, row.defaultText);
        if (row.listedBeforeSet) table_[row.name] = row.defaultText;
    }
}

void ChannelProperties::Reset() {
    std::map<std::string, std::string> table;
    for (const Row& row : Rows()) {
        const auto kept = table_.find(row.name);
        if (row.lifetime == Lifetime::UntilChanged && kept != table_.end()) {
            table.insert(*kept);
            continue;
        }
        if (row.lifetime == Lifetime::UntilClose) {
            row.parse(*this, row.defaultText);
            refused_.erase(row.name);
        }
        if (row.listedBeforeSet) table[row.name] = row.defaultText;
    }
    table_ = std::move(table);
}

void ChannelProperties::Apply(const PropertyList& properties) {
    for (const auto& property : properties) ApplyOne(UpToNul(property.first), UpToNul(property.second));
}

void ChannelProperties::ApplyOne(const std::string& name, const std::string& value) {
    const Row* row = RowNamed(name);
    if (!row) {
        table_[name] = value;  // a name of the host's own lives in the table alone
        return;
    }
    const bool accepted = row->parse(*this, value);
    if (accepted || row->refusal == Refusal::KeepsText) table_[name] = value;
    if (row->refusal == Refusal::Blocks) {
        if (accepted) refused_.erase(name);
        else refused_.insert(name);
    }
    if (!accepted) Reject("rejected value \"" + value + "\" for property " + name);
}

void ChannelProperties::Report(PropertyList& properties) const {
    properties.assign(table_.begin(), table_.end());
}

void ChannelProperties::SetText(const std::string& name, const std::string& text) {
    table_[UpToNul(name)] = UpToNul(text);
}

std::string ChannelProperties::TakePutModTime() {
    std::string taken;
    taken.swap(putModTime);
    if (table_.count(kPutModTime)) table_[kPutModTime] = "";
    if (!taken.empty()) table_[kPutModTimeResult] = "";
    return taken;
}

void ChannelProperties::CheckConnectable() const {
    if (refused_.empty()) return;
    Reject("the last value set for property " + *refused_.begin() +
           " was rejected: no connection until an accepted value is set");
}

}  // namespace KavriWirna
