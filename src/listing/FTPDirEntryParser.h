// Turns one line of a directory listing (Unix long format, MS-DOS, VMS or EPLF) into a DirEntry.
// One parser per thread: Parse updates the parser's clock reading, so an instance is not shared.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "WirnaFTP/DirEntry.h"

namespace KavriWirna {

class FTPDirEntryParser {
public:
    // Seconds since 1970-01-01 00:00 UTC; read at the start of every Parse.
    using Clock = std::function<long long()>;

    // Reads the system clock; names are taken as Transcoder::DefaultChannelEncoding().
    FTPDirEntryParser();
    // Reads `clock` instead of the system clock (tests fix the date that years are guessed from).
    explicit FTPDirEntryParser(Clock clock);
    virtual ~FTPDirEntryParser();

    // The character set of the names in the listing; they are converted from it to UTF-8.
    virtual void SetEncoding(const std::string& encoding);

    // `line` is one NUL-terminated listing line without its line end. Resets `entry` to a fresh record, then
    // returns true when the line was recognised and `entry` describes it (the name as the path of a URI with
    // an empty scheme, in UTF-8), false otherwise (`entry` may then hold partial values). A null `line` gives
    // false and leaves `entry` untouched. A line whose name comes out empty is not recognised.
    // Throws Kavri::TranscodeError when the name cannot be converted from the encoding; a caller that skips
    // such entries catches it per line.
    virtual bool Parse(const char* line, DirEntry& entry);

private:
    bool ParseEPLF(std::string_view line, DirEntry& entry) const;
    bool ParseUnix(std::string_view line, DirEntry& entry) const;
    // The second reading of a Unix line that the field scan could not finish: the name is sought from the
    // right, so numeric months, CJK month and day tokens and names with inner spaces are read.
    // Starts from the day the field scan read (-1 if none); fills size and time, and `name` on success.
    bool ScanFromRight(std::string_view line, long long day, DirEntry& entry, std::string_view& name) const;
    bool ParseVMS(std::string_view line, size_t semicolon, DirEntry& entry) const;
    bool ParseMSDOS(std::string_view line, DirEntry& entry) const;

    // Seconds of 00:00 UTC of `day` in `month` (0-based) for a date listed without a year: the first year
    // from last year on that puts the date less than 350 days before now (a future date always qualifies).
    long long GuessDate(long long month, long long day) const;
    // Stores `name`, converted to UTF-8, as the entry's path; false (nothing stored) when it is empty.
    bool SetName(DirEntry& entry, std::string_view name) const;

    Clock clock;
    long long now = 0;     // seconds since 1970, read at the start of every Parse
    int currentYear = 0;   // UTC calendar year of `now`
    std::string encoding;
};

}  // namespace KavriWirna
