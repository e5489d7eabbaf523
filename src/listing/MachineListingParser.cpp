#include "listing/MachineListingParser.h"

#include <algorithm>
#include <climits>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "listing/CalendarDays.h"

namespace KavriWirna {
namespace {

constexpr long long kSecondsPerDay = 86400;
constexpr int kFractionDigits = 7;  // a TimeStamp tick is 100 ns

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Fact names and type values are case-insensitive; `lower` is given in lower case.
bool SameText(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t k = 0; k < text.size(); ++k) {
        if (Lower(text[k]) != lower[k]) return false;
    }
    return true;
}

bool StartsWithText(std::string_view text, std::string_view lower) {
    return text.size() >= lower.size() && SameText(text.substr(0, lower.size()), lower);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal count of bytes: digits only, within long long.
bool ReadSize(std::string_view value, long long& size) {
    if (value.empty()) return false;
    long long number = 0;
    for (char c : value) {
        if (!IsDigit(c)) return false;
        const int digit = c - '0';
        if (number > (LLONG_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    size = number;
    return true;
}

// Octal permission bits ("0640", "640" or "0o640"); set-id and sticky bits are accepted and dropped, as
// DirEntry holds 0777 at most.
bool ReadMode(std::string_view value, int& permissions) {
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'o' || value[1] == 'O')) value.remove_prefix(2);
    if (value.empty()) return false;
    int bits = 0;
    for (char c : value) {
        if (c < '0' || c > '7') return false;
        bits = bits * 8 + (c - '0');
        if (bits > 07777) return false;
    }
    permissions = bits & 0777;
    return true;
}

// "YYYYMMDDHHMMSS" with an optional fraction of a second, UTC. Every field is checked against the calendar;
// a second of 60 (a leap second) is allowed. Years before 1601 do not fit a TimeStamp and are refused.
bool ReadTime(std::string_view value, Kavri::TimeStamp& time) {
    if (value.size() < 14) return false;
    for (size_t k = 0; k < 14; ++k) {
        if (!IsDigit(value[k])) return false;
    }
    long long fraction = 0;
    if (value.size() > 14) {
        if (value[14] != '.' || value.size() == 15) return false;
        int digits = 0;
        for (char c : value.substr(15)) {
            if (!IsDigit(c)) return false;
            if (digits++ < kFractionDigits) fraction = fraction * 10 + (c - '0');
        }
        for (; digits < kFractionDigits; ++digits) fraction *= 10;
    }
    const auto field = [value](size_t from, size_t length) {
        long long number = 0;
        for (char c : value.substr(from, length)) number = number * 10 + (c - '0');
        return number;
    };
    const long long year = field(0, 4), month = field(4, 2), day = field(6, 2);
    const long long hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return false;
    }
    const long long seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    time = Kavri::TimeStamp((seconds + Kavri::TimeStamp::kUnixEpochSeconds) * Kavri::TimeStamp::kTicksPerSecond +
                            fraction);
    return true;
}

using Kind = MachineListingParser::Facts::Kind;

// A "unique" value kept as it is: printable ASCII, bounded.
bool IsUniqueText(std::string_view value) {
    return !value.empty() && value.size() <= MachineListingParser::kMaxUniqueLength &&
           std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// The value of a "type" fact; false for an empty one. "OS.unix=slink" may carry the target after a colon,
// which is not kept; other "OS.*" kinds (devices, pipes) are of type Other.
bool ReadType(std::string_view value, int& type, Kind& kind) {
    kind = Kind::Entry;
    if (value.empty()) return false;
    if (SameText(value, "file")) {
        type = DirEntry::File;
    } else if (SameText(value, "dir")) {
        type = DirEntry::Directory;
    } else if (SameText(value, "cdir")) {
        type = DirEntry::Directory;
        kind = Kind::ListedDirectory;
    } else if (SameText(value, "pdir")) {
        type = DirEntry::Directory;
        kind = Kind::ParentDirectory;
    } else if (SameText(value, "os.unix=symlink") || SameText(value, "os.unix=slink") ||
               StartsWithText(value, "os.unix=slink:")) {
        type = DirEntry::SymbolicLink;
    } else {
        type = DirEntry::Other;
    }
    return true;
}

// The facts of a line, "fact=value;" each, up to the space before the name. A fact without "=" or with an
// empty name is passed over; of a fact given twice the last one counts. False when the line has no space,
// or the text before it does not end in ";" (the line is then not a fact line, or a value holds a space).
bool ReadFacts(std::string_view line, DirEntry& entry, MachineListingParser::Facts& facts,
               std::string_view& name) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view text = line.substr(0, space);
    if (!text.empty() && text.back() != ';') return false;
    name = line.substr(space + 1);

    long long size = 0, directorySize = 0;
    bool hasSize = false, hasDirectorySize = false;
    facts.kind = Kind::Entry;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find(';', start), text.size());
        const std::string_view fact = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = fact.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        const std::string_view factName = fact.substr(0, equals);
        const std::string_view value = fact.substr(equals + 1);
        if (SameText(factName, "type")) {
            entry.type = DirEntry::Other;
            facts.type = ReadType(value, entry.type, facts.kind);
        } else if (SameText(factName, "size")) {
            hasSize = ReadSize(value, size);
        } else if (SameText(factName, "sizd")) {
            hasDirectorySize = ReadSize(value, directorySize);
        } else if (SameText(factName, "modify")) {
            entry.modTime = Kavri::TimeStamp();
            facts.modify = ReadTime(value, entry.modTime);
            entry.auxFlag = facts.modify;
        } else if (SameText(factName, "perm")) {
            facts.perm = true;
            facts.enterable = value.find_first_of("eE") != std::string_view::npos;
        } else if (SameText(factName, "unix.mode")) {
            entry.permissions = 0;
            facts.mode = ReadMode(value, entry.permissions);
        } else if (SameText(factName, "unique")) {
            entry.auxText[MachineListingParser::kUniqueText] = IsUniqueText(value) ? std::string(value) : std::string();
        }
    }
    facts.size = hasSize || hasDirectorySize;
    if (facts.size) entry.size = hasSize ? size : directorySize;
    return true;
}

// A name that can stand as one component of a path: no separator, no byte that ends or splits a command.
bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\r\n\0", 4)) ==
                                                                std::string_view::npos;
}

// Whether the path of a fact line names `asked`, as ParseQueryLine says.
bool NamesAskedPath(std::string_view named, std::string_view asked) {
    if (named.size() > 1 && named.back() == '/') named.remove_suffix(1);
    if (named == asked) return true;
    if (named.empty() || named.front() == '/' || named.size() >= asked.size()) return false;
    const size_t start = asked.size() - named.size();
    return asked.substr(start) == named && asked[start - 1] == '/';
}

}  // namespace

MachineListingParser::MachineListingParser() : encoding(Kavri::Transcoder::DefaultChannelEncoding()) {}

void MachineListingParser::SetEncoding(const std::string& newEncoding) { encoding = newEncoding; }

bool MachineListingParser::ParseListingLine(std::string_view line, DirEntry& entry, Facts& facts,
                                            bool* unsafeName) const {
    entry = DirEntry();
    facts = Facts();
    if (unsafeName) *unsafeName = false;
    std::string_view name;
    if (!ReadFacts(line, entry, facts, name) || facts.kind != Kind::Entry || name.empty() || name == "." ||
        name == "..")
        return false;
    // Checked again after conversion: another character set may spell "/" or a line end in other bytes.
    const std::string converted =
        IsPlainName(name) ? Kavri::Transcoder::EncodingToUTF8(std::string(name), encoding) : std::string();
    if (!IsPlainName(converted)) {
        if (unsafeName) *unsafeName = true;
        return false;
    }
    entry.uri.SetScheme("");
    entry.uri.SetPath(converted);
    return true;
}

bool MachineListingParser::ParseQueryLine(std::string_view line, std::string_view asked, DirEntry& entry,
                                          Facts& facts) const {
    entry = DirEntry();
    facts = Facts();
    std::string_view path;
    return ReadFacts(line, entry, facts, path) && NamesAskedPath(path, asked);
}

bool FactLineOfMlstReply(std::string_view reply, std::string_view& factLine) {
    std::string_view found;
    int factLines = 0;
    bool first = true;
    bool ended = false;
    for (size_t start = 0; start < reply.size() && !ended;) {
        size_t end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        std::string_view line = reply.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            if (line.substr(0, 4) != "250-") return false;
            first = false;
        } else if (!line.empty() && line[0] == ' ') {
            found = line.substr(1);
            ++factLines;
        } else if (line.substr(0, 4) == "250 " || line == "250") {
            ended = true;
        }
    }
    if (!ended || factLines != 1) return false;
    factLine = found;
    return true;
}

}  // namespace KavriWirna
