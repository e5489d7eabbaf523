#include "listing/FTPDirEntryParser.h"

#include <cstdint>
#include <ctime>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "listing/CalendarDays.h"

namespace KavriWirna {
namespace {

constexpr long long kSecondsPerDay = 86400;
// A date listed without a year is taken as lying within this span before now, or else in the near future.
constexpr long long kRecentSpan = 350 * kSecondsPerDay;
// GuessDate tries last year and the 100 years after it.
constexpr int kYearsAheadToTry = 99;

long long SystemClock() { return static_cast<long long>(std::time(nullptr)); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// One decimal step with no character tested: a byte counts as a signed value minus '0', so a field that is
// not all digits gives a meaningless value. Unsigned, so that hostile fields wrap instead of overflowing.
template <typename Unsigned>
Unsigned AppendDigit(Unsigned value, char c) {
    return value * 10u + static_cast<Unsigned>(static_cast<signed char>(c) - '0');
}

// The 32-bit value of a field, wrapping like unsigned 32-bit arithmetic.
int Number(std::string_view field) {
    uint32_t value = 0;
    for (char c : field) value = AppendDigit(value, c);
    return static_cast<int32_t>(value);
}

bool IsDigits(std::string_view field) {
    if (field.empty()) return false;
    for (char c : field)
        if (c < '0' || c > '9') return false;
    return true;
}

// A size field: all digits and within 64 bits; 0, the entry's "no size", for anything else.
long long Size(std::string_view field) {
    if (!IsDigits(field)) return 0;
    uint64_t value = 0;
    for (char c : field) {
        if (value > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(c - '0')) / 10) return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return static_cast<int64_t>(value);
}

// Number of the field without its bytes from 0x80 on, so that "2008年" reads 2008 and "12月" reads 12.
// False, `value` untouched, when no other byte is left.
bool NumberOfAsciiPart(std::string_view field, long long& value) {
    uint32_t number = 0;
    bool any = false;
    for (char c : field) {
        if (IsHighByte(c)) continue;
        number = AppendDigit(number, c);
        any = true;
    }
    if (any) value = static_cast<int32_t>(number);
    return any;
}

// 0 for "jan" ... 11 for "dec", each letter in either case; -1 for anything else.
int Month(std::string_view field) {
    static constexpr char kNames[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    if (field.size() != 3) return -1;
    for (int month = 0; month < 12; ++month) {
        const char* name = kNames + 3 * month;
        bool matches = true;
        for (int k = 0; k < 3; ++k) matches = matches && (field[k] == name[k] || field[k] == name[k] - 32);
        if (matches) return month;
    }
    return -1;
}

// Seconds from 1970-01-01 00:00 UTC to 00:00 UTC of the date (month 0-based, day 1-based), as forgiving
// as DaysFromCivil: no value taken from a listing can overflow.
long long DaySeconds(long long year, long long month, long long day) {
    return kSecondsPerDay * DaysFromCivil(year, month + 1, day);
}

int UtcYear(long long seconds) {
    long long year = 1970 + seconds / 31556952;  // the mean Gregorian year; corrected below
    while (DaySeconds(year, 0, 1) > seconds) --year;
    while (DaySeconds(year + 1, 0, 1) <= seconds) ++year;
    return static_cast<int>(year);
}

// Seconds since 1970 as a stamp. A time outside the years 1601 to 9999 is no time a file has: the entry
// gets none (0) rather than a made-up one.
Kavri::TimeStamp Ticks(long long seconds) {
    constexpr long long kFirst = -Kavri::TimeStamp::kUnixEpochSeconds;  // 1601-01-01
    constexpr long long kEnd = 253402300800LL;                           // 10000-01-01
    if (seconds < kFirst || seconds >= kEnd) return Kavri::TimeStamp();
    return Kavri::TimeStamp((seconds + Kavri::TimeStamp::kUnixEpochSeconds) * Kavri::TimeStamp::kTicksPerSecond);
}

// A time of day as "h:mm" or "hh:mm"; `valid` tells whether it is digits and a real time.
bool ReadClockTime(std::string_view field, long long& hour, long long& minute, bool& valid) {
    size_t colon;
    if (field.size() == 4 && field[1] == ':') {
        colon = 1;
    } else if (field.size() == 5 && field[2] == ':') {
        colon = 2;
    } else {
        return false;
    }
    hour = Number(field.substr(0, colon));
    minute = Number(field.substr(colon + 1));
    valid = IsDigits(field.substr(0, colon)) && IsDigits(field.substr(colon + 1)) && hour <= 23 && minute <= 59;
    return true;
}

// The nine permission letters from `from` on ("rwxr-x---" gives 0750). Any other letter, such as the "t" of a
// sticky directory or the "[" of a bracketed rights list, gives the usual bits of the entry's kind instead.
int ReadPermissions(std::string_view line, size_t from) {
    int bits = 0;
    for (size_t k = 0; k < 9 && from + k < line.size(); ++k) {
        const char c = line[from + k];
        bits <<= 1;
        if (c == "rwx"[k % 3] || (k % 3 == 2 && c == 's')) {
            bits |= 1;
        } else if (c != '-') {
            return line[0] == 'd' ? 0755 : line[0] == '-' ? 0644 : 0;
        }
    }
    return bits;
}

int TypeOf(bool isDirectory, bool isFile) {
    if (isDirectory) return isFile ? DirEntry::SymbolicLink : DirEntry::Directory;
    return isFile ? DirEntry::File : DirEntry::Other;
}

size_t CountTokens(std::string_view line) {
    size_t count = 0;
    for (size_t k = 0; k < line.size(); ++k) {
        if (!IsBlank(line[k]) && (k == 0 || IsBlank(line[k - 1]))) ++count;
    }
    return count;
}

// The white-space separated tokens of a line, from the last to the first.
class TokensFromEnd {
public:
    explicit TokensFromEnd(std::string_view line) : line(line), end(line.size()) {}

    // The token before those already read; empty when there is none.
    std::string_view Previous() {
        while (end > 0 && IsBlank(line[end - 1])) --end;
        size_t begin = end;
        while (begin > 0 && !IsBlank(line[begin - 1])) --begin;
        const std::string_view token = line.substr(begin, end - begin);
        end = begin;
        return token;
    }

private:
    std::string_view line;
    size_t end;
};

// Moves `boundary` to the space in front of the next longer name candidate: at first the last space of the
// line, then the space before the token in front of the previous boundary. False when there is none, or when
// it is the line's first character.
bool NextNameBoundary(std::string_view line, bool first, size_t& boundary) {
    size_t limit = line.size();  // the space is sought before this position
    if (!first) {
        size_t tokenEnd = boundary;
        while (tokenEnd > 0 && IsBlank(line[tokenEnd - 1])) --tokenEnd;
        if (tokenEnd == 0) return false;
        limit = tokenEnd - 1;  // the search starts before the token's last character
    }
    if (limit == 0) return false;
    const size_t space = line.rfind(' ', limit - 1);
    if (space == std::string_view::npos || space == 0) return false;
    boundary = space;
    return true;
}

// Walks an MS-DOS or VMS line from left to right. A step that runs into the end of the line stops there, and
// every later step stays there, so one test of AtEnd() after the steps rejects a line that ended too early.
class Cursor {
public:
    Cursor(std::string_view line, size_t position) : line(line), position(position) {}

    bool AtEnd() const { return position >= line.size(); }
    char Current() const { return AtEnd() ? '\0' : line[position]; }
    std::string_view Rest() const { return line.substr(position); }

    // Steps over `c` when it is the current character.
    bool StepOver(char c) {
        if (AtEnd() || line[position] != c) return false;
        ++position;
        return true;
    }
    void SkipWhile(char c) {
        while (!AtEnd() && line[position] == c) ++position;
    }
    // The characters from here up to the next one of `stops`, where the cursor then stands.
    std::string_view TakeUntil(std::string_view stops) {
        const size_t begin = position;
        while (!AtEnd() && stops.find(line[position]) == std::string_view::npos) ++position;
        return line.substr(begin, position - begin);
    }

private:
    std::string_view line;
    size_t position;
};

}  // namespace

FTPDirEntryParser::FTPDirEntryParser() : FTPDirEntryParser(SystemClock) {}

FTPDirEntryParser::FTPDirEntryParser(Clock clock)
    : clock(std::move(clock)), encoding(Kavri::Transcoder::DefaultChannelEncoding()) {}

FTPDirEntryParser::~FTPDirEntryParser() = default;

void FTPDirEntryParser::SetEncoding(const std::string& newEncoding) { encoding = newEncoding; }

bool FTPDirEntryParser::Parse(const char* line, DirEntry& entry) {
    if (line == nullptr) return false;
    const long long reading = clock();
    if (reading != now || currentYear == 0) currentYear = UtcYear(reading);
    now = reading;
    entry = DirEntry();
    const std::string_view text(line);
    if (text.size() < 2) return false;
    switch (text[0]) {
        case '+':
            return ParseEPLF(text, entry);
        case '-':
        case 'b':
        case 'c':
        case 'd':
        case 'l':
        case 'p':
        case 's':
            return ParseUnix(text, entry);
        default:
            break;
    }
    const size_t semicolon = text.find(';');
    if (semicolon != std::string_view::npos) return ParseVMS(text, semicolon, entry);
    if (text[0] >= '0' && text[0] <= '9') return ParseMSDOS(text, entry);
    return false;
}

// "+" and comma-terminated facts, a tab and the name: "+m1000000000,s123,r,\ta.txt".
bool FTPDirEntryParser::ParseEPLF(std::string_view line, DirEntry& entry) const {
    bool isDirectory = false;
    bool isFile = false;
    size_t factStart = 1;
    for (size_t j = 1; j < line.size(); ++j) {
        if (line[j] == '\t') {
            if (!SetName(entry, line.substr(j + 1))) return false;
            entry.type = TypeOf(isDirectory, isFile);
            return true;
        }
        if (line[j] != ',') continue;
        if (j > factStart) {
            const std::string_view value = line.substr(factStart + 1, j - factStart - 1);
            switch (line[factStart]) {
                case '/':
                    isDirectory = true;
                    break;
                case 'r':
                    isFile = true;
                    break;
                case 's':
                    entry.size = Size(value);
                    break;
                case 'm':
                    if (IsDigits(value) && value.size() <= 12) entry.modTime = Ticks(Size(value));
                    break;
                default:  // such as "i", the server's identity of the file, which the entry has no place for
                    break;
            }
        }
        factStart = j + 1;
    }
    return false;
}

// "-rw-r--r--   1 user1  staff   2048 Mar 14 09:05 notes.txt". The fields are read by a state machine; a
// lower-case "r" also ends the first field, so the rest of the permission letters pass as the link count and
// every later field moves one state on. That is harmless: the size is the last field before the month name,
// which also copes with a missing group column.
bool FTPDirEntryParser::ParseUnix(std::string_view line, DirEntry& entry) const {
    enum State { kPermissions, kLinkCount, kOwner, kFirstSize, kSizeOrMonth, kDay, kTimeOrYear, kName };
    const char kind = line[0];
    State state = kPermissions;
    int permissions = 0;
    long long month = -1;
    long long day = -1;  // the day field; the scan from the right starts from it
    std::string_view name;
    size_t i = 0;  // start of the current field
    for (size_t j = 1; j < line.size() && state != kName; ++j) {
        if (!((line[j] == ' ' && line[j - 1] != ' ') || (state == kPermissions && line[j] == 'r'))) continue;
        // A space right after the "r" that ended the first field ends an empty field: i is past j then.
        const std::string_view field = i < j ? line.substr(i, j - i) : std::string_view();
        switch (state) {
            case kPermissions:
                permissions = ReadPermissions(line, i + 1);
                state = kLinkCount;
                break;
            case kLinkCount:  // "folder" in place of a link count is followed by the size
                state = field.size() == 6 && field[0] == 'f' ? kFirstSize : kOwner;
                break;
            case kOwner:
                state = kFirstSize;
                break;
            case kFirstSize:
                entry.size = Size(field);
                state = kSizeOrMonth;
                break;
            case kSizeOrMonth: {
                const int fieldMonth = Month(field);
                if (fieldMonth >= 0) {
                    month = fieldMonth;
                    state = kDay;
                } else {
                    entry.size = Size(field);
                }
                break;
            }
            case kDay:
                day = IsDigits(field) ? Number(field) : -1;
                state = kTimeOrYear;
                break;
            case kTimeOrYear: {
                long long hour;
                long long minute;
                bool valid = false;
                long long seconds = 0;
                if (ReadClockTime(field, hour, minute, valid)) {
                    seconds = GuessDate(month, day) + hour * 3600 + minute * 60;
                } else if (field.size() >= 4) {
                    valid = IsDigits(field) && field.size() <= 4;
                    seconds = DaySeconds(Number(field), month, day);
                } else {
                    return false;
                }
                // A day or time that is no number, or out of range, leaves the entry without a time.
                if (valid && day >= 1 && day <= 31) entry.modTime = Ticks(seconds);
                name = line.substr(j + 1);
                state = kName;
                break;
            }
            case kName:
                break;
        }
        i = j + 1;
        while (i < line.size() && line[i] == ' ') ++i;
    }
    if (state != kName && !ScanFromRight(line, day, entry, name)) return false;

    if (kind == 'l') name = name.substr(0, name.find(" -> "));  // the link target is not kept
    // All leading spaces go, the three that some servers put before every name among them.
    const size_t nameStart = name.find_first_not_of(' ');
    name.remove_prefix(nameStart == std::string_view::npos ? name.size() : nameStart);
    entry.permissions = permissions;
    if (!SetName(entry, name)) return false;
    entry.type = TypeOf(kind == 'd' || kind == 'l', kind == '-' || kind == 'l');
    return true;
}

// Tries ever longer names from the right: the last token, then the last two tokens with the text between
// them, and so on; each try reads the four tokens before its name as size, month, day and time or year,
// accepting numeric months and tokens with bytes from 0x80 on (‘12月’, ‘31日’, ‘2008年’).
bool FTPDirEntryParser::ScanFromRight(std::string_view line, long long day, DirEntry& entry,
                                      std::string_view& name) const {
    const size_t tokenCount = CountTokens(line);
    TokensFromEnd tokens(line);
    tokens.Previous();  // the name of the first try
    // The time-or-year, day, month and size tokens of the current try; each try moves them one token left.
    std::string_view window[4];
    for (size_t k = 1; k < 4; ++k) window[k] = tokens.Previous();
    size_t boundary = 0;  // the space in front of the name candidate
    long long year = -1;
    for (size_t attempt = 1; attempt + 5 <= tokenCount; ++attempt) {
        if (!NextNameBoundary(line, attempt == 1, boundary)) return false;
        for (size_t k = 0; k < 3; ++k) window[k] = window[k + 1];
        window[3] = tokens.Previous();
        const std::string_view timeOrYear = window[0];

        entry.size = Size(window[3]);
        long long value;
        long long month = Month(window[2]);
        if (month < 0 && NumberOfAsciiPart(window[2], value)) month = value - 1;
        if (month < 0 || month > 11) continue;
        if (NumberOfAsciiPart(window[1], value)) day = value;
        if (day < 0 || day > 31) continue;
        long long hour;
        long long minute;
        long long seconds;
        bool valid = false;
        if (ReadClockTime(timeOrYear, hour, minute, valid)) {
            seconds = GuessDate(month, day) + hour * 3600 + minute * 60;
        } else {
            valid = true;
            if (timeOrYear.size() < 4) continue;
            if (NumberOfAsciiPart(timeOrYear, value)) year = value;
            if (year < 1000 || year > 5000) continue;
            seconds = DaySeconds(year, month, day);
        }
        entry.modTime = valid && day >= 1 ? Ticks(seconds) : Kavri::TimeStamp();
        name = line.substr(boundary + 1);
        return true;
    }
    return false;
}

// "REPORT.TXT;3      4 12-NOV-2001 08:30 [USER1] (RWED,RWED,RE,)": name and version, size in blocks (not
// kept), date, time, owner and rights (not kept). A directory's name ends in ".DIR", which is stripped.
bool FTPDirEntryParser::ParseVMS(std::string_view line, size_t semicolon, DirEntry& entry) const {
    std::string_view name = line.substr(0, semicolon);
    const bool isDirectory = semicolon > 4 && name.substr(semicolon - 4) == ".DIR";
    if (isDirectory) name.remove_suffix(4);

    Cursor cursor(line, semicolon);
    cursor.TakeUntil(" ");
    cursor.SkipWhile(' ');
    cursor.TakeUntil(" ");  // the size in blocks
    cursor.SkipWhile(' ');
    const long long day = Number(cursor.TakeUntil("-"));
    cursor.SkipWhile('-');
    const int month = Month(cursor.TakeUntil("-"));
    cursor.SkipWhile('-');
    const long long year = Number(cursor.TakeUntil(" "));
    cursor.SkipWhile(' ');
    const long long hour = Number(cursor.TakeUntil(":"));
    cursor.SkipWhile(':');
    const long long minute = Number(cursor.TakeUntil(": "));  // seconds are ignored
    if (cursor.AtEnd() || month < 0) return false;

    entry.modTime = Ticks(DaySeconds(year, month, day) + hour * 3600 + minute * 60);
    if (!SetName(entry, name)) return false;
    entry.type = isDirectory ? DirEntry::Directory : DirEntry::File;
    return true;
}

// "11-05-03  02:17PM       <DIR>          images" and "11-05-03  11:48AM             2205 index.htm".
bool FTPDirEntryParser::ParseMSDOS(std::string_view line, DirEntry& entry) const {
    Cursor cursor(line, 0);
    const long long month = static_cast<long long>(Number(cursor.TakeUntil("-"))) - 1;
    cursor.SkipWhile('-');
    const long long day = Number(cursor.TakeUntil("-"));
    cursor.SkipWhile('-');
    long long year = Number(cursor.TakeUntil(" "));
    if (year < 50) year += 2000;  // '00' is 2000, '99' is 1999, '108' (years since 1900) is 2008
    if (year < 1000) year += 1900;
    cursor.SkipWhile(' ');
    long long hour = Number(cursor.TakeUntil(":"));
    cursor.SkipWhile(':');
    const long long minute = Number(cursor.TakeUntil("AP"));
    if (hour == 12) hour = 0;
    cursor.StepOver('A');
    if (cursor.StepOver('P')) hour += 12;
    cursor.StepOver('M');
    cursor.SkipWhile(' ');
    const bool isDirectory = cursor.Current() == '<';
    if (isDirectory) {
        cursor.TakeUntil(" ");
    } else {
        entry.size = Size(cursor.TakeUntil(" "));
    }
    cursor.SkipWhile(' ');
    if (cursor.AtEnd()) return false;

    entry.modTime = Ticks(DaySeconds(year, month, day) + hour * 3600 + minute * 60);
    if (!SetName(entry, cursor.Rest())) return false;
    entry.type = isDirectory ? DirEntry::Directory : DirEntry::File;
    return true;
}

long long FTPDirEntryParser::GuessDate(long long month, long long day) const {
    for (int year = currentYear - 1; year <= currentYear + kYearsAheadToTry; ++year) {
        const long long seconds = DaySeconds(year, month, day);
        if (now - seconds < kRecentSpan) return seconds;
    }
    return 0;  // only a day field far outside any month gets here
}

bool FTPDirEntryParser::SetName(DirEntry& entry, std::string_view name) const {
    if (name.empty()) return false;
    entry.uri.SetScheme("");
    entry.uri.SetPath(Kavri::Transcoder::EncodingToUTF8(std::string(name), encoding));
    return true;
}

}  // namespace KavriWirna
