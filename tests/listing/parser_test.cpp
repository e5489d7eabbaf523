/*
 * Checks the parser that recognises FTP directory listings without being told their format: Unix,
 * MS-DOS, VMS and EPLF lines. A table pairs a line with the DirEntry it must give, or marks it as
 * refused. Each parser gets its clock as a function, because Unix lines often omit the year and it
 * is then guessed from the current time; a fixed clock keeps the results stable. Further tests
 * cover the reset of a reused entry, name encodings, and a file of collected lines for which only
 * general bounds are checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "listing/FTPDirEntryParser.h"

namespace KavriWirna {
namespace {

constexpr long long kJan10th2025 = 1736467200;  // 2025-01-10 00:00 UTC
constexpr long long kJune1st2039 = 2190499200;  // 2039-06-01 00:00 UTC

// Seconds are cut off, not compared: the EPLF time 1000000000 is 01:46:40 and prints as 01:46.
std::string UtcMinute(const Kavri::TimeStamp& stamp) {
    const time_t seconds = static_cast<time_t>(stamp.ToTime_t());
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

// A rejected line leaves the columns after `recognised` at their defaults.
struct ParsedLine {
    const char* line;
    bool recognised;
    const char* name = "";
    // 0 stands both for a size of zero and for one that is absent or unreadable; unlike the time,
    // the two aren't told apart.
    long long size = 0;
    int type = DirEntry::Other;
    int permissions = 0;
    const char* utcTime = nullptr;  // null: the line gives no time, and modTime stays 0
    // The parser's clock for this row. It matters to lines with a clock time in place of the year,
    // whose year is guessed from it.
    long long now = kJan10th2025;
};

// A date without a year may lie slightly ahead of the clock: with now at 10 January 2025, 26
// January stays in 2025, but 27 January falls back to 2024. Permissions that aren't nine plain
// "rwx-" characters become 0644 for files and 0755 for directories, so "rwxrwxrwt" gives 0755, not
// 0777. MS-DOS years are 99 for 1999, 03 for 2003 and 108 for 2008. An EPLF fact counts only with
// its comma: "+r,s123" before the tab gives no size. 9223372036854775807 is the largest size kept;
// one more gives 0.
const ParsedLine kLines[] = {
    // Unix: the "r" that ends the first field, the size as the last field before the month, GuessDate.
    {"-rw-r--r--   1 user1  staff   2048 Mar 14 09:05 notes.txt", true, "notes.txt", 2048, DirEntry::File, 0644,
     "2024-03-14 09:05"},
    {"dr-xr-x---   3 user1  4096 Oct  2  2019 archive", true, "archive", 4096, DirEntry::Directory, 0550,
     "2019-10-02 00:00"},
    {"lrwxrwxrwx   1 user1  staff     11 Jun  5 17:40 current -> release-2.1", true, "current", 11,
     DirEntry::SymbolicLink, 0777, "2024-06-05 17:40"},
    {"lrwxrwxrwx   1 u  g   5 Mar 14 09:05 x -> y -> z", true, "x", 5, DirEntry::SymbolicLink, 0777,
     "2024-03-14 09:05"},
    {"-rw-r--r--   1 u  g   5 Mar 14 09:05 a -> b", true, "a -> b", 5, DirEntry::File, 0644, "2024-03-14 09:05"},
    {"drwxrwxrwt  12 root  root   4096 Mar  1  2020 tmp", true, "tmp", 4096, DirEntry::Directory, 0755,
     "2020-03-01 00:00"},
    {"----------   1 owner group     77 Aug  9 08:15 data.bin", true, "data.bin", 77, DirEntry::File, 0,
     "2024-08-09 08:15"},
    {"-rwSr--r--   1 u g 5 Aug  9 08:15 setuid", true, "setuid", 5, DirEntry::File, 0644, "2024-08-09 08:15"},
    {"d [RWCEAFMS] user1      512     May 20 11:30    reports", true, "reports", 512, DirEntry::Directory, 0755,
     "2024-05-20 11:30"},
    {"-rw-r--r--   1 u g 5 Mar 14 09:05    spaced name ", true, "spaced name ", 5, DirEntry::File, 0644,
     "2024-03-14 09:05"},
    {"-r  1 u g 5 Mar 14 09:05 cut", true, "cut", 5, DirEntry::File, 0644, "2024-03-14 09:05"},
    {"d--x--x--x folder 2 Mar 14  2020 box", true, "box", 2, DirEntry::Directory, 0111, "2020-03-14 00:00"},
    {"-rw-r--r--   1 u g 5368709120 Mar 14 09:05 big.iso", true, "big.iso", 5368709120LL, DirEntry::File, 0644,
     "2024-03-14 09:05"},
    {"-rw-r--r--   1 u g 5 Feb  1  2040 later.txt", true, "later.txt", 5, DirEntry::File, 0644, "2040-02-01 00:00"},
    {"-rw-r--r--   1 u g 5 Jan  5 08:00 guessed-after-2038", true, "guessed-after-2038", 5, DirEntry::File, 0644,
     "2039-01-05 08:00", kJune1st2039},
    {"-rw-r--r--   1 u g 1 Dec 31 23:59 a", true, "a", 1, DirEntry::File, 0644, "2024-12-31 23:59"},
    {"-rw-r--r--   1 u g 1 Jan 27 10:00 a", true, "a", 1, DirEntry::File, 0644, "2024-01-27 10:00"},
    {"-rw-r--r--   1 u g 1 Jan 26 10:00 a", true, "a", 1, DirEntry::File, 0644, "2025-01-26 10:00"},
    {"-rw-r--r--   1 u g 1 jAN 26  2021 a", true, "a", 1, DirEntry::File, 0644, "2021-01-26 00:00"},
    {"-rw-r--r--   1 u g 1 Feb 29  2023 leap", true, "leap", 1, DirEntry::File, 0644, "2020-02-29 00:00"},
    // Devices, pipes and sockets are of type 0; a device's minor number passes as its size.
    {"crw-rw-rw-   1 root  root   1,   3 Jan  5 08:00 null", true, "null", 3, DirEntry::Other, 0666,
     "2025-01-05 08:00"},
    {"brw-rw----   1 root  disk   8,   0 Mar  1  2020 sda", true, "sda", 0, DirEntry::Other, 0660,
     "2020-03-01 00:00"},
    {"prw-r--r--   1 root  root      0 Jan  5 08:00 fifo", true, "fifo", 0, DirEntry::Other, 0644,
     "2025-01-05 08:00"},
    {"srwxrwxrwx   1 root  root      0 Jan  5 08:00 sock", true, "sock", 0, DirEntry::Other, 0777,
     "2025-01-05 08:00"},
    // Read from the right: numeric and CJK months, CJK days and years, names with inner spaces.
    {"-rw-r--r--  1 user group 1234 12月 31 10:00 my file.txt", true, "my file.txt", 1234, DirEntry::File, 0644,
     "2024-12-31 10:00"},
    {"-rw-r--r--  1 user group 1234 12月 31 2008年 old.txt", true, "old.txt", 1234, DirEntry::File, 0644,
     "2008-12-31 00:00"},
    {"-rw-r--r--  1 user group 77 5月 3日 2008年 日本.txt", true, "日本.txt", 77, DirEntry::File, 0644,
     "2008-05-03 00:00"},
    {"-rw-r--r-- 1 u g 531 3 29 03:26 report 2.txt", true, "report 2.txt", 531, DirEntry::File, 0644,
     "2024-03-29 03:26"},
    {"-rw-r--r-- 1 u g 5 Foo 14 09:05 x", false},
    {"-rw-r--r--   1 user1  staff   2048 Mar 14 9:5 short.txt", false},
    {"-rw-r--r--   1 u g 5 Mar 14 09:05 ", false},
    // MS-DOS.
    {"11-05-03  02:17PM       <DIR>          images", true, "images", 0, DirEntry::Directory, 0, "2003-11-05 14:17"},
    {"11-05-03  11:48AM             2205 index.htm", true, "index.htm", 2205, DirEntry::File, 0,
     "2003-11-05 11:48"},
    {"01-02-99  12:30AM  10 midnight.txt", true, "midnight.txt", 10, DirEntry::File, 0, "1999-01-02 00:30"},
    {"01-02-00  12:30PM  10 noon file.txt", true, "noon file.txt", 10, DirEntry::File, 0, "2000-01-02 12:30"},
    {"01-02-108  01:00PM  6442450944 y108.bin", true, "y108.bin", 6442450944LL, DirEntry::File, 0,
     "2008-01-02 13:00"},
    {"03-04-40  09:15AM  <DIR>  after-2038", true, "after-2038", 0, DirEntry::Directory, 0, "2040-03-04 09:15"},
    {"11-05-03  14:17       <DIR>          images", false},
    {"11-05-03  02:17PM       <DIR>", false},
    // VMS: the version and a ".DIR" suffix go.
    {"REPORT.TXT;3      4 12-NOV-2001 08:30 [USER1] (RWED,RWED,RE,)", true, "REPORT.TXT", 0, DirEntry::File, 0,
     "2001-11-12 08:30"},
    {"BACKUP.DIR;1      1 12-NOV-2041 08:30:15 [USER1] (RWED,RWED,RE,)", true, "BACKUP", 0, DirEntry::Directory, 0,
     "2041-11-12 08:30"},
    {"REPORT.TXT;3      4 12-XYZ-2001 08:30 [USER1]", false},
    {"REPORT.TXT;3      4 12-NOV-2001 08:30", false},
    // EPLF: comma-terminated facts, a tab, the name.
    {"+m1000000000,s123,r,\ta.txt", true, "a.txt", 123, DirEntry::File, 0, "2001-09-09 01:46"},
    {"+i8388621.48594,m2200000000,/,\tpub", true, "pub", 0, DirEntry::Directory, 0, "2039-09-18 23:06"},
    {"+/,r,s7,\tboth", true, "both", 7, DirEntry::SymbolicLink, 0, nullptr},
    {"+r,s123\ta.txt", true, "a.txt", 0, DirEntry::File, 0, nullptr},
    {"+s123,\tdevice", true, "device", 123, DirEntry::Other, 0, nullptr},
    {"+m1000000000,s123,r,a.txt", false},
    {"+r,\t", false},
    // A size or time that is no valid number or date: the entry comes without it, never with a wrapped value.
    {"-rw-r--r--   1 u g 12345678901234567890123 Mar 14 09:05 big", true, "big", 0, DirEntry::File, 0644,
     "2024-03-14 09:05"},
    {"-rw-r--r--   1 u g 9223372036854775807 Mar 14  2020 max", true, "max", 9223372036854775807LL, DirEntry::File,
     0644, "2020-03-14 00:00"},
    {"-rw-r--r--   1 u g 9223372036854775808 Mar 14  2020 over", true, "over", 0, DirEntry::File, 0644,
     "2020-03-14 00:00"},
    {"-rw-r--r--   1 u g 33.5k Mar 14  2020 human", true, "human", 0, DirEntry::File, 0644, "2020-03-14 00:00"},
    {"-rw-r--r--   1 u g 5 Mar 14 99999 year", true, "year", 5, DirEntry::File, 0644, nullptr},
    {"-rw-r--r--   1 u g 5 Mar 14 20x0 letter", true, "letter", 5, DirEntry::File, 0644, nullptr},
    {"-rw-r--r--   1 u g 5 Mar 32 09:05 day", true, "day", 5, DirEntry::File, 0644, nullptr},
    {"-rw-r--r--   1 u g 5 Mar 14 25:05 hour", true, "hour", 5, DirEntry::File, 0644, nullptr},
    {"-rw-r--r--   1 u g 5 Mar 14 09:5x minute", true, "minute", 5, DirEntry::File, 0644, nullptr},
    {"+m99999999999999999999,s99999999999999999999999,r,	huge", true, "huge", 0, DirEntry::File, 0, nullptr},
    {"11-05-03  11:48AM  12345678901234567890123 dos.bin", true, "dos.bin", 0, DirEntry::File, 0,
     "2003-11-05 11:48"},
    {"REPORT.TXT;3      4 12-NOV-99999 08:30 [USER1] (RWED,RWED,RE,)", true, "REPORT.TXT", 0, DirEntry::File, 0,
     nullptr},
    // Anything else.
    {"total 48", false},
    {"d", false},
    {"", false},
};

TEST(FTPDirEntryParserTest, ReadsEachFormatAndRejectsTheRest) {
    for (const ParsedLine& expected : kLines) {
        SCOPED_TRACE(expected.line);
        const long long now = expected.now;
        // A new parser for each row, with the row's own clock; the lambda copies now, so it
        // doesn't depend on the loop variable.
        FTPDirEntryParser parser([now] { return now; });
        DirEntry entry;
        // A mismatch here ends the whole test, while the EXPECT checks below let the remaining
        // rows run.
        ASSERT_EQ(parser.Parse(expected.line, entry), expected.recognised);
        if (!expected.recognised) continue;
        EXPECT_EQ(entry.uri.GetPath(), expected.name);
        EXPECT_EQ(entry.uri.GetScheme(), "");
        EXPECT_EQ(entry.size, expected.size);
        EXPECT_EQ(entry.type, expected.type);
        EXPECT_EQ(entry.permissions, expected.permissions);
        // Without a usable time the stamp must be exactly 0. Comparing text instead would show
        // 1970-01-01 and could not tell a missing time from the epoch.
        if (expected.utcTime != nullptr) {
            EXPECT_EQ(UtcMinute(entry.modTime), expected.utcTime);
        } else {
            EXPECT_EQ(entry.modTime.ToInt64(), 0);
        }
        // A Unix line may name a link's target, but its text doesn't show whether that is a file
        // or a directory, so the type stays unresolved.
        EXPECT_EQ(entry.linkTargetType, DirEntry::LinkNotResolved);
    }
}

TEST(FTPDirEntryParserTest, ResetsTheEntryAndConvertsNamesFromTheEncoding) {
    FTPDirEntryParser parser([] { return kJan10th2025; });
    DirEntry entry;
    // Leftovers from an earlier use of the entry, which the following calls must either keep or
    // clear.
    entry.auxText[0] = "stale";
    entry.permissions = 0777;
    // A null line is turned down before the entry is touched, so the old contents survive.
    EXPECT_FALSE(parser.Parse(nullptr, entry));
    EXPECT_EQ(entry.auxText[0], "stale");

    // A real line that isn't recognised still clears the entry first: after a false result,
    // callers can't count on their old values.
    EXPECT_FALSE(parser.Parse("total 48", entry));
    EXPECT_EQ(entry.auxText[0], "");
    EXPECT_EQ(entry.permissions, 0);

    parser.SetEncoding("ISO-8859-1");
    // The line itself is matched as bytes, and the name is converted: ISO-8859-1 E9 becomes UTF-8
    // C3 A9.
    ASSERT_TRUE(parser.Parse("-rw-r--r-- 1 u g 5 Mar 14 09:05 caf\xE9", entry));
    EXPECT_EQ(entry.uri.GetPath(), "caf\xC3\xA9");

    parser.SetEncoding("UTF-16LE");
    // Three bytes can't be whole UTF-16 units. The line has a valid format, so the failure shows
    // up as an exception and not as a false result.
    EXPECT_THROW(parser.Parse("-rw-r--r-- 1 u g 5 Mar 14 09:05 odd", entry), Kavri::TranscodeError);
}

// Undoes the escapes of the line column: \t, \\ and \xHH.
std::string Unescape(const std::string& text) {
    std::string plain;
    for (size_t k = 0; k < text.size(); ++k) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[k] != '\\' || k + 1 == text.size()) {
            plain += text[k];
        } else if (text[k + 1] == 't') {
            plain += '\t';
            ++k;
        } else if (text[k + 1] == 'x' && k + 3 < text.size()) {
            // Two hex digits give one byte, so "\x41" becomes "A". They must be hex digits:
            // std::stoi throws if the first one isn't.
            plain += static_cast<char>(std::stoi(text.substr(k + 2, 2), nullptr, 16));
            // Passes the "x" and both digits; the loop's own step takes the backslash, four
            // characters in all.
            k += 3;
        } else {
            // Any other character after a backslash stands for itself, which covers "\\". An "\x"
            // with fewer than two characters after it also lands here and leaves a plain "x".
            plain += text[k + 1];
            ++k;
        }
    }
    return plain;
}

// Lines other clients' test suites carry, kept in the shared folder beside the checkout.
TEST(FTPDirEntryParserTest, SurvivesListingLinesFromTheField) {
    // Going up three levels takes off the file name, "listing" and "tests", leaving the root of
    // the checkout. The path needs at least three slashes, as an absolute one has: without a match
    // rfind gives npos, and erase throws.
    std::string root = __FILE__;
    for (int level = 0; level < 3; ++level) root.erase(root.rfind('/'));  // tests/listing/parser_test.cpp
    std::ifstream table(root + "/../shared/listing-lines/peers.tsv");
    if (!table) GTEST_SKIP() << "no shared listing lines beside " << root;

    FTPDirEntryParser parser([] { return kJan10th2025; });
    std::string row;
    std::getline(table, row);  // column names
    int lines = 0;
    while (std::getline(table, row)) {
        // The three nested searches find the third tab; the rest of the row is the escaped listing
        // line. Escapes are undone only after the row is cut, so a "\t" in the line can't be taken
        // for a column border.
        const std::string line = Unescape(row.substr(row.find('\t', row.find('\t', row.find('\t') + 1) + 1) + 1));
        SCOPED_TRACE(row);
        // An exactly sized copy, so that the address sanitizer sees any read past the line's end.
        std::unique_ptr<char[]> copy(new char[line.size() + 1]);
        // Size plus one brings the terminating NUL along, which the parser needs as it gets only a
        // pointer.
        std::memcpy(copy.get(), line.c_str(), line.size() + 1);
        DirEntry entry;
        // Whether a line is recognised isn't checked, since the table is used here only as input.
        // What is accepted must have a name, a known type and permissions within nine bits.
        if (parser.Parse(copy.get(), entry)) {
            EXPECT_FALSE(entry.uri.GetPath().empty());
            EXPECT_GE(entry.type, DirEntry::Other);
            EXPECT_LE(entry.type, DirEntry::SymbolicLink);
            EXPECT_GE(entry.permissions, 0);
            EXPECT_LE(entry.permissions, 0777);
        }
        ++lines;
    }
    // A table with nothing below its header would otherwise pass without having tested a single
    // line.
    EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace KavriWirna
