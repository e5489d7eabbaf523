#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <string_view>

#include "WirnaFTP/Brellix/Transcoder.h"
#include "listing/MachineListingParser.h"

namespace KavriWirna {
namespace {

using namespace std::string_view_literals;

// "YYYY-MM-DD HH:MM:SS", with ".fffffff" when the stamp has a fraction of a second; "" for no time.
std::string UtcTime(const Kavri::TimeStamp& stamp) {
    // A stamp of 0 ticks stands for "no time" in these tests, so it must not be printed as a date.
    if (stamp.ToInt64() == 0) return "";
    const time_t seconds = static_cast<time_t>(stamp.ToTime_t());
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    std::string result = text;
    // What is left after whole seconds, in ticks. Seven digits fit because a tick is a
    // ten-millionth of a second: ".123" in a line becomes 1230000 ticks and prints as ".1230000".
    const long long fraction = stamp.ToInt64() % Kavri::TimeStamp::kTicksPerSecond;
    if (fraction != 0) {
        snprintf(text, sizeof text, ".%07lld", fraction);
        result += text;
    }
    return result;
}

// A line that is no entry leaves the columns after `recognised` at their defaults. A size or mode of -1
// means the fact is not given (the field stays 0).
struct MachineLine {
    // A view with its own length, because one row has a NUL inside the name; a C string would end
    // there and hide the rest.
    std::string_view line;
    bool recognised;
    const char* name = "";
    int type = DirEntry::Other;
    // -1 keeps "no size given" apart from a size of 0; the test turns it into the 0 the entry is
    // expected to hold.
    long long size = -1;
    const char* utcTime = "";
    int permissions = -1;
};

const MachineLine kLines[] = {
    // As pure-ftpd and proftpd list them: facts in either order, the listed directory and its parent skipped.
    {"type=file;size=2;modify=20261224150019;UNIX.mode=0644;UNIX.uid=999;UNIX.gid=995;unique=fe00ga72157;   lead",
     true, "  lead", DirEntry::File, 2, "2026-12-24 15:00:19", 0644},
    {"type=OS.unix=slink:;size=5;modify=20261224150019;UNIX.mode=0777;UNIX.uid=0;UNIX.gid=0;unique=fe00ga72166; link",
     true, "link", DirEntry::SymbolicLink, 5, "2026-12-24 15:00:19", 0777},
    {"type=dir;sizd=4096;modify=20261224150019;UNIX.mode=0755;UNIX.uid=999;UNIX.gid=995;unique=fe00ga72065; sub",
     true, "sub", DirEntry::Directory, 4096, "2026-12-24 15:00:19", 0755},
    {"type=cdir;sizd=4096;modify=20261224150019;UNIX.mode=0755;UNIX.uid=999;UNIX.gid=995;unique=fe00ga72049; .",
     false},
    {"type=pdir;sizd=4096;modify=20261224150019;UNIX.mode=0755;UNIX.uid=999;UNIX.gid=995;unique=fe00ga72050; ..",
     false},
    {"modify=20261224150020;perm=adfrw;size=3;type=file;unique=FE00UA72226;UNIX.group=995;UNIX.groupname=wirnaftp;"
     "UNIX.mode=0600;UNIX.owner=999;UNIX.ownername=tester; semi;colon=eq",
     true, "semi;colon=eq", DirEntry::File, 3, "2026-12-24 15:00:20", 0600},
    {"modify=20261224150020;perm=adfrw;size=3;type=OS.unix=symlink;unique=FE00UA72185;UNIX.group=0;"
     "UNIX.groupname=wirnaftp;UNIX.mode=0777;UNIX.owner=0;UNIX.ownername=tester; dirlink",
     true, "dirlink", DirEntry::SymbolicLink, 3, "2026-12-24 15:00:20", 0777},
    {"modify=20261224150020;perm=flcdmpe;type=dir;unique=FE00UA72185;UNIX.group=995;UNIX.groupname=wirnaftp;"
     "UNIX.mode=0755;UNIX.owner=999;UNIX.ownername=tester; sub",
     true, "sub", DirEntry::Directory, -1, "2026-12-24 15:00:20", 0755},
    {"modify=20261224150020;perm=flcdmpe;type=cdir;unique=FE00UA72179;UNIX.mode=0755; /pub", false},
    {"type=file;size=1; .hidden", true, ".hidden", DirEntry::File, 1},  // the listing decides what to hide
    // Fact names and type values in any case; size wins over sizd; a fact given twice counts the last time.
    {"TYPE=DIR;Modify=20190102030405;unix.MODE=755; archive", true, "archive", DirEntry::Directory, -1,
     "2019-01-02 03:04:05", 0755},
    {"Type=File;SIZD=1;Size=5; f", true, "f", DirEntry::File, 5},
    {"size=5;size=7;type=file;type=dir; f", true, "f", DirEntry::Directory, 7},
    {"size=5;size=x; f", true, "f"},
    // Links with and without a target, other kinds of entry, no type.
    {"type=OS.unix=slink:/srv/release-2.1;size=11; current", true, "current", DirEntry::SymbolicLink, 11},
    {"type=os.UNIX=SLINK; l", true, "l", DirEntry::SymbolicLink},
    {"type=OS.unix=chr-1/3; null", true, "null", DirEntry::Other},
    {"size=5; untyped", true, "untyped", DirEntry::Other, 5},
    {" no facts at all", true, "no facts at all"},
    {"=x;junk;type=file;size=3; passed-over facts", true, "passed-over facts", DirEntry::File, 3},
    // Fractions of a second, leap day and leap second, the largest size.
    {"modify=20240314090507.123; f", true, "f", DirEntry::Other, -1, "2024-03-14 09:05:07.1230000"},
    {"modify=20240314090507.123456789; f", true, "f", DirEntry::Other, -1, "2024-03-14 09:05:07.1234567"},
    {"modify=20240229235960; f", true, "f", DirEntry::Other, -1, "2024-03-01 00:00:00"},
    {"modify=20380119031408;size=9223372036854775807; f", true, "f", DirEntry::Other, 9223372036854775807LL,
     "2038-01-19 03:14:08"},
    {"UNIX.mode=04755; setuid", true, "setuid", DirEntry::Other, -1, "", 0755},
    {"UNIX.mode=640; bare", true, "bare", DirEntry::Other, -1, "", 0640},
    {"UNIX.mode=0o640; prefixed", true, "prefixed", DirEntry::Other, -1, "", 0640},
    // Bad values: the entry lacks the field.
    {"size=-1;modify=20241301000000;UNIX.mode=0800; f", true, "f"},
    {"size=12a;modify=20240230000000;UNIX.mode=8; f", true, "f"},
    {"size=9223372036854775808;modify=20230229000000;UNIX.mode=077777; f", true, "f"},
    {"size=;modify=20240314250000;UNIX.mode=; f", true, "f"},
    {"size=0x5;modify=2024031409050;UNIX.mode=rw-; f", true, "f"},
    {"UNIX.mode=0o; f", true, "f"},
    {"UNIX.mode=0o0o640; f", true, "f"},
    {"modify=20240314090507.; f", true, "f"},
    {"modify=20240314090507.12x; f", true, "f"},
    {"modify=20240314096007; f", true, "f"},
    {"modify=15800101000000; f", true, "f"},
    {"modify=+0240314090507; f", true, "f"},
    // Not fact lines: no space, or facts that do not end in ";" (a value with a space in it).
    {"type=file;size=5;", false},
    {"type=file;size=5 name", false},
    {"hello world", false},
    {"type=OS.unix=slink:/my target; link", false},
    {"", false},
    // Names that are no entry of this directory.
    {"type=file; ", false},
    {"type=file; .", false},
    {"type=file; ..", false},
    {"type=file; a/b", false},
    {"type=file; /etc/passwd", false},
    {"type=file; a\rb", false},
    {"type=file; a\nDELE x", false},
    {"type=file; a\0b"sv, false},
    {"type=file; ...", true, "...", DirEntry::File},
};

TEST(MachineListingParserTest, ReadsListingLines) {
    const MachineListingParser parser;
    for (const MachineLine& expected : kLines) {
        SCOPED_TRACE(std::string(expected.line));
        DirEntry entry;
        MachineListingParser::Facts facts;
        ASSERT_EQ(parser.ParseListingLine(expected.line, entry, facts), expected.recognised);
        if (!expected.recognised) continue;
        EXPECT_EQ(entry.uri.GetPath(), expected.name);
        EXPECT_EQ(entry.uri.GetScheme(), "");
        EXPECT_EQ(entry.type, expected.type);
        EXPECT_EQ(entry.size, expected.size < 0 ? 0 : expected.size);
        EXPECT_EQ(facts.size, expected.size >= 0);
        EXPECT_EQ(UtcTime(entry.modTime), expected.utcTime);
        EXPECT_EQ(facts.modify, *expected.utcTime != '\0');
        EXPECT_EQ(entry.auxFlag, *expected.utcTime != '\0');  // the time is exact to the second
        EXPECT_EQ(entry.permissions, expected.permissions < 0 ? 0 : expected.permissions);
        EXPECT_EQ(facts.mode, expected.permissions >= 0);
        EXPECT_EQ(entry.linkTargetType, DirEntry::LinkNotResolved);
    }
}

// The "unique" fact travels with the entry, and with the listed directory's and the parent's lines, which
// are no entries; values that are not a bounded printable token are dropped.
TEST(MachineListingParserTest, KeepsTheUniqueFactOfEveryLine) {
    using Kind = MachineListingParser::Facts::Kind;
    const std::string longest(MachineListingParser::kMaxUniqueLength, 'u');
    const struct {
        std::string line;
        bool entry;
        Kind kind;
        std::string unique;
    } cases[] = {
        {"type=dir;unique=FE00UA72185; sub", true, Kind::Entry, "FE00UA72185"},
        {"type=cdir;unique=fe00ga72049; /pub", false, Kind::ListedDirectory, "fe00ga72049"},
        {"type=pdir;Unique=fe00ga72050; ..", false, Kind::ParentDirectory, "fe00ga72050"},
        {"type=file;unique=" + longest + "; f", true, Kind::Entry, longest},
        {"type=file;unique=" + longest + "u; f", true, Kind::Entry, ""},
        {"type=file;unique=a\x01b; f", true, Kind::Entry, ""},
        {"type=file; f", true, Kind::Entry, ""},
    };
    const MachineListingParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DirEntry entry;
        MachineListingParser::Facts facts;
        EXPECT_EQ(parser.ParseListingLine(c.line, entry, facts), c.entry);
        EXPECT_EQ(facts.kind, c.kind);
        EXPECT_EQ(entry.auxText[MachineListingParser::kUniqueText], c.unique);
    }
}

TEST(MachineListingParserTest, ChecksNamesAfterConversionFromTheEncoding) {
    MachineListingParser parser;
    DirEntry entry;
    MachineListingParser::Facts facts;
    parser.SetEncoding("ISO-8859-1");
    // The encoding applies to the name alone; the facts are still read as ASCII. Byte E9 is "é" in
    // ISO-8859-1 and comes out as the two UTF-8 bytes C3 A9.
    ASSERT_TRUE(parser.ParseListingLine("type=file; caf\xE9", entry, facts));
    EXPECT_EQ(entry.uri.GetPath(), "caf\xC3\xA9");

    // In EBCDIC 0x61 ('a' in ASCII) is "/", and 0x25 ('%') a line feed.
    parser.SetEncoding("IBM037");
    // Checking the raw bytes would let this name pass, since 0x61 is a harmless "a" there;
    // converted, it reads "A/B", which has a path separator.
    EXPECT_FALSE(parser.ParseListingLine("type=file; \xC1\x61\xC2", entry, facts));
    EXPECT_FALSE(parser.ParseListingLine("type=file; \xC1\x25\xC2", entry, facts));
    // The same letters without the byte between them are accepted, so the two refusals above come
    // from that byte and not from the encoding.
    ASSERT_TRUE(parser.ParseListingLine("type=file; \xC1\xC2", entry, facts));
    EXPECT_EQ(entry.uri.GetPath(), "AB");

    parser.SetEncoding("UTF-16LE");
    // UTF-16 needs an even number of bytes and "odd" has three. A failed conversion is thrown, not
    // reported as an unrecognised line, so callers must handle both outcomes.
    EXPECT_THROW(parser.ParseListingLine("type=file; odd", entry, facts), Kavri::TranscodeError);
}

// The listing counts the entries it drops for their names; other lines that are no entry are not counted.
TEST(MachineListingParserTest, TellsAHostileNameFromALineThatIsNoEntry) {
    // The flag is for names with a separator, a line break or a NUL. "." and the empty name are
    // refused without it, and "cdir" is dropped for its type even though its name has slashes.
    const std::pair<std::string_view, bool> kRefused[] = {
        {"type=file; a/b", true},       {"type=file; a\nDELE x", true}, {"type=file; a\0b"sv, true},
        {"type=file; .", false},        {"type=file; ", false},         {"type=cdir; /pub", false},
        {"hello world", false},
    };
    const MachineListingParser parser;
    for (const auto& [line, unsafe] : kRefused) {
        DirEntry entry;
        MachineListingParser::Facts facts;
        // Starts as the opposite of the expected value, so the check passes only if the parser
        // writes the flag in both cases, not just when it is true.
        bool unsafeName = !unsafe;
        EXPECT_FALSE(parser.ParseListingLine(line, entry, facts, &unsafeName)) << line;
        EXPECT_EQ(unsafeName, unsafe) << line;
    }
}

// "perm" tells whether a directory may be entered ("e"), which the type alone does not.
TEST(MachineListingParserTest, ReadsWhetherPermAllowsEntering) {
    const MachineListingParser parser;
    DirEntry entry;
    MachineListingParser::Facts facts;
    ASSERT_TRUE(parser.ParseQueryLine("perm=flcdmpe;type=dir; /d", "/d", entry, facts));
    EXPECT_TRUE(facts.perm && facts.enterable);
    ASSERT_TRUE(parser.ParseQueryLine("type=dir;Perm=fl; /d", "/d", entry, facts));
    EXPECT_TRUE(facts.perm && !facts.enterable);
    ASSERT_TRUE(parser.ParseQueryLine("type=dir; /d", "/d", entry, facts));
    EXPECT_FALSE(facts.perm || facts.enterable);
}

// MLST's fact line names the queried path; "cdir" there is the directory itself.
TEST(MachineListingParserTest, ReadsQueryLines) {
    struct QueryLine {
        std::string_view line;
        std::string_view asked;
        bool recognised;
        int type = DirEntry::Other;
        long long size = 0;
        int permissions = 0;
    };
    const QueryLine kQueries[] = {
        {"modify=20261224150020;perm=adfrw;size=5;type=file;unique=FE00UA7219F;UNIX.mode=0777; /d/link", "/d/link",
         true, DirEntry::File, 5, 0777},
        {"type=dir;sizd=4096;modify=20261224150019;UNIX.mode=0755; /d/sub dir", "/d/sub dir", true,
         DirEntry::Directory, 4096, 0755},
        {"type=cdir;UNIX.mode=0700; /", "/", true, DirEntry::Directory, 0, 0700},
        {"type=cdir; /d/", "/d", true, DirEntry::Directory},
        {"type=file; link", "/d/link", true, DirEntry::File},
        {"type=file; d/link", "/d/link", true, DirEntry::File},
        {" /no/facts", "/no/facts", true},
        {"type=file;size=5; ", "/x", false},
        {"type=file;size=5;", "/x", false},
        {"type=file;size=5 /x", "/x", false},
        // Facts of another path: neither the path asked, nor a part of it that starts at a component.
        {"type=file;UNIX.mode=0777; /somewhere/else", "/f.txt", false},
        {"type=file; /d/link", "/link", false},
        {"type=file; ink", "/d/link", false},
        {"type=file; /link", "/d/link", false},
        {"type=pdir; ..", "/d", false},
        {"type=file; ", "/d", false},
    };
    const MachineListingParser parser;
    for (const QueryLine& expected : kQueries) {
        SCOPED_TRACE(std::string(expected.line));
        DirEntry entry;
        MachineListingParser::Facts facts;
        ASSERT_EQ(parser.ParseQueryLine(expected.line, expected.asked, entry, facts), expected.recognised);
        if (!expected.recognised) continue;
        EXPECT_EQ(entry.uri.GetPath(), "");
        EXPECT_EQ(entry.type, expected.type);
        EXPECT_EQ(facts.type, expected.type != DirEntry::Other);
        EXPECT_EQ(entry.size, expected.size);
        EXPECT_EQ(entry.permissions, expected.permissions);
    }
}

TEST(MachineListingParserTest, FindsTheFactLineOfAnMlstReply) {
    struct Reply {
        std::string_view text;
        const char* factLine;  // null: the reply gives none
    };
    const Reply kReplies[] = {
        {"250-Begin\r\n type=file;size=5;modify=20261224150019; /d/a.txt\r\n250 End.\r\n",
         "type=file;size=5;modify=20261224150019; /d/a.txt"},
        {"250-Start of list for /d/x y\n  type=file; /d/x y\n250 End of list\n", " type=file; /d/x y"},
        {"250-Begin\r\n type=file; a\r\n250\r\n", "type=file; a"},
        {"250-Begin\r\n type=file; a\r\n250 End\r\n type=dir; b\r\n", "type=file; a"},
        {"250-Begin\r\nsome text\r\n type=file; a\r\n250-more\r\n250 End\r\n", "type=file; a"},
        {"550 /d/missing: No such file or directory\r\n", nullptr},
        {"500 Unknown command.\r\n", nullptr},
        {"250 type=file; a\r\n", nullptr},
        {"250-Begin\r\n250 End\r\n", nullptr},
        {"250-Begin\r\n type=file; a\r\n type=dir; b\r\n250 End\r\n", nullptr},
        {"250-Begin\r\n type=file; a\r\n", nullptr},
        {"251-Begin\r\n type=file; a\r\n251 End\r\n", nullptr},
        {"", nullptr},
    };
    for (const Reply& reply : kReplies) {
        SCOPED_TRACE(std::string(reply.text));
        // A marker value: when no fact line is found, the function must leave the caller's
        // variable as it was.
        std::string_view factLine = "untouched";
        ASSERT_EQ(FactLineOfMlstReply(reply.text, factLine), reply.factLine != nullptr);
        EXPECT_EQ(factLine, reply.factLine != nullptr ? reply.factLine : "untouched");
    }
}

}  // namespace
}  // namespace KavriWirna
