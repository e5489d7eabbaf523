#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "listing/FTPListOperation.h"
#include "listing/ListingLineSplitter.h"
#include "session/FTPNetChannelProcessor.h"
#include "support/ConnectedChannel.h"
#include "support/FakeFtpServer.h"
#include "support/RecordingListener.h"
#include "support/SessionProbe.h"
#include "support/ErrorCode.h"

namespace KavriWirna {
namespace {

using test::FakeFtpServer;
using test::RecordingListener;
using test::Response;
using test::RunOnSession;

// Counted in ticks, the unit of ToInt64, so it can be added to or taken from time stamps directly.
constexpr long long kOneHour = 3600 * Kavri::TimeStamp::kTicksPerSecond;
const Kavri::TimeStamp k20200314 = Kavri::TimeStamp::FromTime_t(1584144000);  // 2020-03-14 00:00 UTC

using test::ErrorOf;

// The fixed date matches k20200314, so time checks need no date argument. A link is written by
// passing "name -> target" as the name. The CR LF is part of the result, so lines can be joined as
// they are.
std::string UnixLine(char kind, const std::string& size, const std::string& name) {
    return std::string(1, kind) + "rw-r--r--   1 user  staff  " + size + " Mar 14  2020 " + name + "\r\n";
}

// Keeps order and duplicates, so a comparison also catches entries that are swapped or listed
// twice.
std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> names;
    for (const DirEntry& entry : entries) names.push_back(entry.uri.GetPath());
    return names;
}

// The commands from the first one that starts with `verb` on, e.g. the listing and what follows it.
std::vector<std::string> CommandsFrom(const std::vector<std::string>& commands, const std::string& verb) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    auto first = std::find_if(commands.begin(), commands.end(),
                              [&](const std::string& command) { return command.rfind(verb, 0) == 0; });
    // Without a match, first equals end and the result is empty.
    return {first, commands.end()};
}

// The base class supplies server and channel. /pub exists before the connection is made, so each
// test can list it without further setup.
class ListingOperationTest : public ::testing::Test, protected test::FakeServerChannel {
protected:
    void SetUp() override {
        server.AddDirectory("/pub");
        Connect();
    }

    // Starts from an empty vector and returns it by value, so a listing that fails hands back no
    // entries. Tests that look at what arrived before a failure, or that start with filled
    // entries, call GetDirListing themselves.
    std::vector<DirEntry> List(const std::string& path, int mode = 1, NetChannelListener* listener = nullptr) {
        std::vector<DirEntry> entries;
        channel->GetDirListing(Kavri::URI(path), entries, mode, listener, false);
        return entries;
    }
};

TEST_F(ListingOperationTest, LinesSplitAcrossChunksArriveWhole) {
    struct Case {
        int mode;
        std::string text;
        std::vector<size_t> chunks;
        std::vector<std::string> names;
    };
    const std::string file = UnixLine('-', "2048", "notes.txt");
    const Case cases[] = {
        {0, "a.txt\r\nb.txt\r\n", {9}, {"a.txt", "b.txt"}},
        {0, "a.txt\r\nb.txt\r\n", {6, 1}, {"a.txt", "b.txt"}},    // CR ends one chunk, LF starts the next
        {0, "a.txt\nb.txt", {}, {"a.txt", "b.txt"}},              // the last line has no line end
        {0, "a.txt\r\n\r\n\nb.txt\r\n", {8, 1, 1}, {"a.txt", "b.txt"}},
        {1, file + UnixLine('d', "4096", "docs"), {1, 1, 1, 30, 1, 1}, {"notes.txt", "docs"}},
        {1, file + file.substr(0, file.size() - 2), {}, {"notes.txt", "notes.txt"}},
    };
    for (const Case& c : cases) {
        server.SetListing("/pub", c.text);
        server.OnCommand(c.mode == 0 ? "NLST" : "LIST", Response::InChunks(c.chunks), 1);
        EXPECT_EQ(Names(List("/pub", c.mode)), c.names) << c.text;
    }
}

TEST_F(ListingOperationTest, EachModeSendsItsCommandAndReadsItsLines) {
    // The total line, the two dot entries and the unreadable line must vanish without failing the
    // listing, leaving a.txt and docs.
    server.SetListing("/pub", "total 12\r\n" + UnixLine('d', "4096", ".") + UnixLine('d', "4096", "..") +
                                  UnixLine('-', "5", "a.txt") + "garbage line\r\n" + UnixLine('d', "4096", "docs"));
    struct Case {
        int mode;
        std::string command;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {1, "LIST", {"a.txt", "docs"}},
        {2, "LIST -al", {"a.txt", "docs"}},
    };
    for (const Case& c : cases) {
        // The log grows over the whole test. Searching from this mark keeps an earlier case's
        // command from satisfying a later one.
        const size_t before = server.Commands().size();
        EXPECT_EQ(Names(List("/pub", c.mode)), c.names) << c.mode;
        const std::vector<std::string> sent = server.Commands();
        // Compares whole commands, so "LIST -al" does not count as "LIST".
        EXPECT_NE(std::find(sent.begin() + before, sent.end(), c.command), sent.end()) << c.mode;
    }

    // Names only, and a mode it does not know: bare names; a path names no entry of the directory.
    server.SetListing("/pub", ".\r\n..\r\npub/docs/a.txt\r\nb.txt\r\n/\r\nc.txt\r\n");
    EXPECT_EQ(Names(List("/pub", 0)), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_TRUE(server.WaitForCommand("NLST"));
    const size_t before = server.Commands().size();
    // An unknown mode mixes the two: it sends LIST like mode 1 but reads each line as a bare name
    // like mode 0.
    EXPECT_EQ(Names(List("/pub", 7)), (std::vector<std::string>{"b.txt", "c.txt"}));
    const std::vector<std::string> sent = server.Commands();
    EXPECT_NE(std::find(sent.begin() + before, sent.end(), "LIST"), sent.end());
}

TEST_F(ListingOperationTest, TimesMoveByTheServerOffsetWhileDirListUtcIsOn) {
    server.SetListing("/pub", UnixLine('-', "5", "a.txt") + "+m1584144000,s5,r,\tb.txt\r\n");
    RunOnSession(*channel, [](FTPNetChannelProcessor& session) { session.SetServerClockDifference(-3600); });
    for (const bool utc : {true, false}) {
        channel->SetProperties({{"DirListUTC", utc ? "true" : "false"}}, nullptr, false);
        const std::vector<DirEntry> entries = List("/pub");
        ASSERT_EQ(entries.size(), 2u);
        for (const DirEntry& entry : entries)
            EXPECT_EQ(entry.modTime.ToInt64(), k20200314.ToInt64() - (utc ? kOneHour : 0)) << utc;
    }
}

TEST_F(ListingOperationTest, EachLinkGetsItsOwnProbeAndOnlyNewEntriesAreProbed) {
    // Latin-1 names: the probe carries the name in the server's character set.
    channel->SetProperties({{"PathnameCharacterSet", "ISO-8859-1"}}, nullptr, false);
    // The fake server knows no links: directories of these names answer the probes.
    server.AddDirectory("/pub/todir");
    // Stored with the raw Latin-1 byte, because the probe arrives in that form. A probe sent in
    // UTF-8 would not find the directory, and the link would pass for a link to a file.
    server.AddDirectory("/pub/caf\xe9");
    server.SetListing("/pub", UnixLine('l', "4", "todir -> docs") + UnixLine('-', "5", "a.txt") +
                                  UnixLine('l', "5", "tofile -> a.txt") + UnixLine('l', "4", "caf\xe9 -> docs") +
                                  UnixLine('d', "4096", "docs"));
    // A link that is already in the vector before the call. It must stay first, keep its target
    // type and get no probe.
    std::vector<DirEntry> entries(1);
    entries[0].uri.SetPath("elsewhere");
    entries[0].type = DirEntry::SymbolicLink;
    entries[0].linkTargetType = DirEntry::LinkToFile;

    channel->GetDirListing(Kavri::URI("/pub/"), entries, 1, nullptr, false);
    // New entries are appended behind the old one. The Latin-1 byte E9 comes out as UTF-8, C3 A9,
    // and the link names end before the arrow.
    ASSERT_EQ(Names(entries), (std::vector<std::string>{"elsewhere", "todir", "a.txt", "tofile", "caf\xc3\xa9", "docs"}));
    // A probe is a CWD to the link: success means a link to a directory, refusal a link to a file.
    // Only todir and caf\xe9 exist as directories, so tofile becomes LinkToFile. The plain file
    // and the plain directory stay LinkNotResolved.
    const int targets[] = {DirEntry::LinkToFile, DirEntry::LinkToDirectory, DirEntry::LinkNotResolved,
                           DirEntry::LinkToFile, DirEntry::LinkToDirectory, DirEntry::LinkNotResolved};
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].linkTargetType, targets[i]) << i;

    const std::vector<std::string> afterList = CommandsFrom(server.Commands(), "LIST");
    // Runs to the end of the log, so the comparison also fails on a repeated probe, a probe for
    // "elsewhere" or anything sent after the last one. The trailing slash of "/pub/" must not be
    // doubled in the probe paths.
    const std::vector<std::string> probes(std::find(afterList.begin(), afterList.end(), "CWD /pub/todir"),
                                          afterList.end());
    EXPECT_EQ(probes, (std::vector<std::string>{"CWD /pub/todir", "CWD /pub/tofile", "CWD /pub/caf\xe9"}));

    // The connection serves the next listing after the probes.
    server.SetListing("/pub/todir", UnixLine('-', "1", "inside.txt"));
    EXPECT_EQ(Names(List("/pub/todir")), std::vector<std::string>{"inside.txt"});
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(ListingOperationTest, RefusalsAreSortedByReplyAndType) {
    server.AddFile("/pub/a.txt", "data");
    server.AddDirectory("/empty");
    struct Case {
        std::string path;
        int mode;
        std::string verb;  // the command refused, with `reply`; empty: none
        std::string reply;
        int code;  // -1: an empty listing, no error
        int times = 1;  // the refusals scripted
    };
    const Case cases[] = {
        {"/pub/a.txt", 1, "", "", Error::NotADirectory},
        {"/missing/", 1, "", "", Error::NotFound},
        {"/missing/", 0, "", "", Error::NotFound},
        {"/pub/", 1, "LIST", "501 Bad option", Error::NotFound, 2},  // "LIST" and "LIST ."
        {"/empty/", 1, "CWD", "501 Bad path", Error::NotFound},  // another directory: libcurl enters it
        {"/empty/", 0, "NLST", "550 No files found", -1},
        {"/empty/", 0, "NLST", "450 No files found", -1},
        {"/empty/", 1, "LIST", "550 No files found", Error::TransferFailed},
    };
    for (const Case& c : cases) {
        if (!c.verb.empty()) server.OnCommand(c.verb, Response::Reply(c.reply), c.times);
        std::vector<DirEntry> entries;
        EXPECT_EQ(ErrorOf([&] { entries = List(c.path, c.mode); }), c.code) << c.path << " " << c.reply;
        EXPECT_TRUE(entries.empty());
    }
}

TEST_F(ListingOperationTest, ABrokenTransferKeepsTheCompleteLinesOnly) {
    const std::string twoLines = UnixLine('-', "1", "a.txt") + UnixLine('d', "2", "sub");
    struct Case {
        const char* what;
        int mode;
        std::string listing;
        const char* command;
        Response fault;
        int code;
        std::vector<std::string> kept;
    };
    // Each fault falls inside a line. Ten bytes cover "a.txt" with its line end (7) and "lon" of
    // the second name; twoLines.size() + 5 covers both full lines and "-rw-r" of the third.
    const Case cases[] = {
        {"names, cut inside the second", 0, "a.txt\r\nlonger-name.txt\r\n", "NLST",
         Response::CutAfter(10, "426 Connection closed; transfer aborted."), Error::TransferFailed, {"a.txt"}},
        {"entries, dropped after two", 1, twoLines + UnixLine('-', "3", "never.txt"), "LIST",
         Response::DropAfter(twoLines.size() + 5), Error::TransferFailed, {"a.txt", "sub"}},
        {"entries, stalled after two", 1, twoLines + UnixLine('-', "3", "never.txt"), "LIST",
         Response::StallAfter(twoLines.size() + 5), Error::TimedOut, {"a.txt", "sub"}},
    };
    // A short limit, so the stalled case runs into its timeout soon; the other two end by
    // themselves.
    channel->SetProperties({{"OpTOut", "1"}}, nullptr, false);
    for (const Case& c : cases) {
        server.SetListing("/pub", c.listing);
        server.OnCommand(c.command, c.fault, 1);
        std::vector<DirEntry> entries;
        // The vector belongs to the test, so the entries stored before the exception can still be
        // read.
        EXPECT_EQ(ErrorOf([&] { channel->GetDirListing(Kavri::URI("/pub"), entries, c.mode, nullptr, false); }),
                  c.code)
            << c.what;
        EXPECT_EQ(Names(entries), c.kept) << c.what << ": a line cut short is not an entry";
    }
}

TEST_F(ListingOperationTest, FailedDataConnectionIsAbortedAsTimedOut) {
    server.SetListing("/pub", UnixLine('-', "5", "a.txt"));
    // Both passive commands have to fail, since libcurl falls back from EPSV to PASV and the
    // listing would otherwise still succeed.
    server.OnCommand("EPSV", Response::FailData(Response::DataFault::Refuse));
    server.OnCommand("PASV", Response::FailData(Response::DataFault::Refuse));
    EXPECT_EQ(ErrorOf([&] { List("/pub"); }), Error::TimedOut);
    EXPECT_TRUE(server.WaitForCommand("ABOR"));
}

TEST_F(ListingOperationTest, EntriesMapKeysAreNamesOrFullPaths) {
    server.SetListing("/pub", UnixLine('d', "4096", "docs") + UnixLine('-', "5", "a.txt") +
                                  UnixLine('l', "4", "todir -> docs"));
    // References into a std::map survive later insertions, so "earlier" stays valid, and its size
    // of 999 cannot be mistaken for the listed 5.
    std::map<std::string, DirEntry> byName, byPath;
    DirEntry& earlier = byPath["/pub/a.txt"];  // an entry already there stays
    earlier.uri.SetPath("/pub/a.txt");
    earlier.size = 999;
    const size_t before = server.Commands().size();
    RunOnSession(*channel, [&](FTPNetChannelProcessor& session) {
        // The argument after the mode selects the keys: 1 gives plain names, 0 gives full paths.
        // The two calls also differ in the trailing slash of the URI, which must not show up
        // doubled in the keys.
        session.ListEntries(Kavri::URI("/pub"), &byName, 1, 1, nullptr, false);
        session.ListEntries(Kavri::URI("/pub/"), &byPath, 1, 0, nullptr, false);
    });
    const auto keys = [](const std::map<std::string, DirEntry>& map) {
        std::vector<std::string> result;
        for (const auto& [key, entry] : map) {
            result.push_back(key);
            // The path inside an entry has to agree with its key in both forms.
            EXPECT_EQ(entry.uri.GetPath(), key);
        }
        return result;
    };
    EXPECT_EQ(keys(byName), (std::vector<std::string>{"a.txt", "docs", "todir"}));
    // Full paths mark a directory with a trailing slash; a link gets none, as its target is not
    // looked up here. The expected order is the map's sort order.
    EXPECT_EQ(keys(byPath), (std::vector<std::string>{"/pub/a.txt", "/pub/docs/", "/pub/todir"}));
    EXPECT_EQ(byPath["/pub/a.txt"].size, 999);
    EXPECT_EQ(byName["todir"].linkTargetType, DirEntry::LinkNotResolved);
    const std::vector<std::string> sent = server.Commands();
    EXPECT_EQ(std::count(sent.begin() + before, sent.end(), "CWD /pub/todir"), 0) << "maps get no link probes";
}

TEST_F(ListingOperationTest, NamesTheCharacterSetCannotHoldAreSkipped) {
    // ISO-2022-JP is 7-bit: a byte from 0x80 on cannot be converted.
    channel->SetProperties({{"PathnameCharacterSet", "ISO-2022-JP"}}, nullptr, false);
    // A name that cannot be converted costs only its own entry. The rest of the listing goes on,
    // for detailed lines here and for bare names below.
    server.SetListing("/pub", UnixLine('-', "1", "bad\xff") + UnixLine('-', "2", "good.txt"));
    EXPECT_EQ(Names(List("/pub", 1)), std::vector<std::string>{"good.txt"});
    server.SetListing("/pub", "bad\xff\r\ngood.txt\r\n");
    EXPECT_EQ(Names(List("/pub", 0)), std::vector<std::string>{"good.txt"});
}

TEST_F(ListingOperationTest, NamesThatAreNoPlainNameAreDroppedAndCounted) {
    struct Case {
        int mode;
        std::string text;
        std::vector<std::string> names;
        int dropped;
    };
    const std::string nul("nul\0tail", 8);
    const Case cases[] = {
        {1,
         UnixLine('-', "1", "../../etc/passwd") + UnixLine('-', "1", "a/b") + UnixLine('-', "1", "/etc/shadow") +
             UnixLine('-', "1", nul) + UnixLine('d', "1", "docs/") + UnixLine('d', "1", "two//") +
             UnixLine('d', "1", "./") + UnixLine('-', "1", "a.txt"),
         {"docs", "a.txt"},
         5},
        {2, UnixLine('l', "1", "up/link -> /etc") + UnixLine('-', "1", "back\\slash"), {"back\\slash"}, 1},
        {1, "+r,\t../x\r\n+r,\tok\r\n11-05-03  11:48AM  2205 dir/index.htm\r\n", {"ok"}, 2},
        {0, "../../etc/passwd\r\na/b\r\n/\r\n" + nul + "\r\nsub/\r\n..\r\nplain\r\n", {"sub", "plain"}, 4},
        {0, "a.txt\r\n", {"a.txt"}, 0},
        // A carriage return that no line feed follows is part of the name, as the server sent it.
        {1, UnixLine('-', "1", "cr\rx") + UnixLine('-', "1", "a.txt") + UnixLine('-', "1", "end\r\r"), {"a.txt"}, 2},
        {0, "cr\rx\r\n\rlead\r\nplain\r\n", {"plain"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        server.SetListing("/pub", c.text);
        RecordingListener listener;
        EXPECT_EQ(Names(List("/pub", c.mode, &listener)), c.names);
        const std::vector<std::string> lines = listener.StatusLines();
        const std::string counted = std::to_string(c.dropped) + " listing entries with unsafe names dropped";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), counted), c.dropped > 0 ? 1 : 0);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find("dropped") != std::string::npos; }),
                  c.dropped > 0 ? 1 : 0);
    }
}

TEST_F(ListingOperationTest, ALineBeyondTheLimitFailsTheListingWith7) {
    // Exactly at the limit, without its line end. This length must pass, and one more character
    // must fail, whether or not a line end follows.
    const std::string longest(ListingLineSplitter::kMaxLineLength, 'n');
    struct Case {
        std::string text;
        std::vector<std::string> names;  // delivered before the failure
        int code;
    } cases[] = {
        {"a.txt\r\n" + longest + "\r\nb.txt\r\n", {"a.txt", longest, "b.txt"}, -1},
        {"a.txt\r\n" + longest + "x\r\nb.txt\r\n", {"a.txt"}, Error::UnexpectedReply},
        {"a.txt\r\n" + longest + "x", {"a.txt"}, Error::UnexpectedReply},
    };
    for (const Case& c : cases) {
        server.SetListing("/pub", c.text);
        std::vector<DirEntry> entries;
        EXPECT_EQ(ErrorOf([&] { channel->GetDirListing(Kavri::URI("/pub"), entries, 0, nullptr, false); }), c.code);
        // Lines completed before the overlong one stay delivered; b.txt behind it never arrives.
        EXPECT_EQ(Names(entries), c.names);
    }
}

// A million entries take about half a GiB; the sanitizers' shadow memory multiplies that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kEntriesMemoryKib = 4L << 20;
#else
// In KiB, so this is 1 GiB, and the sanitizer value above is 4 GiB.
constexpr long kEntriesMemoryKib = 1L << 20;
#endif

// Peak resident memory of this test's process in KiB (each test runs in a process of its own).
long PeakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives this value in KiB. It is a high-water mark that does not fall when memory is
    // freed.
    return usage.ru_maxrss;
}

TEST_F(ListingOperationTest, AnEndlessListingEndsWith7AndBoundedMemory) {
    channel->SetProperties({{"OpTOut", "120"}}, nullptr, false);  // a safety net only: the bounds end it
    struct Case {
        int mode;
        std::string unit;  // sent over and over
        // The endless line comes first because the peak never falls: after a case with many
        // entries, its own growth would stay hidden below the old peak.
        size_t entries;
    } cases[] = {
        {1, std::string(4096, 'n'), 0},  // one line that never ends
        {0, "a.txt\r\n", FTPListOperation::kMaxEntries},
        {1, UnixLine('-', "5", "a.txt"), FTPListOperation::kMaxEntries},
    };
    for (const Case& c : cases) {
        server.SetListing("/pub", c.unit);
        server.OnCommand(c.mode == 0 ? "NLST" : "LIST", Response::Endless(), 1);
        const long before = PeakKib();
        {
            std::vector<DirEntry> entries;
            EXPECT_EQ(ErrorOf([&] { channel->GetDirListing(Kavri::URI("/pub"), entries, c.mode, nullptr, false); }),
                      Error::UnexpectedReply);
            // The error does not discard what was read; the vector holds exactly the maximum
            // number of entries.
            EXPECT_EQ(entries.size(), c.entries);
        }
        const long grown = PeakKib() - before;
        std::printf("mode %d, unit of %zu bytes: peak grew by %ld KiB\n", c.mode, c.unit.size(), grown);
        // The endless line stores no entries, so it gets a tight bound of 16 MiB.
        EXPECT_LT(grown, c.entries > 0 ? kEntriesMemoryKib : 16L << 10) << "KiB";
    }
}

TEST_F(ListingOperationTest, ReadsFormatsOfOtherServersAndTracesTheText) {
    const std::string vms = "REPORT.TXT;3      4 12-NOV-2001 08:30 [USER1] (RWED,RWED,RE,)";
    // Among the Unix lines, one has no group column, one has a month that is not English and a
    // name with a space, and one is a device with two numbers in place of a size.
    server.SetListing("/pub", "11-05-03  02:17PM       <DIR>          images\r\n"
                              "11-05-03  11:48AM             2205 index.htm\r\n" +
                                  vms + "\r\n" +
                                  "+m1000000000,s123,r,\ta.txt\r\n"
                                  "dr-xr-x---   3 user1  4096 Oct  2  2019 archive\r\n"
                                  "-rw-r--r--  1 user group 1234 12\xe6\x9c\x88 31 10:00 my file.txt\r\n"
                                  "crw-rw-rw-   1 root  root   1,   3 Mar 14  2020 null\r\n");
    struct Expected {
        std::string name;
        int type;
        long long size;
    };
    // The VMS name loses its version ";3", and the 4 in that line is not taken as a size in bytes,
    // so 0 is expected. For the device the second number, 3, ends up as the size.
    const Expected expected[] = {
        {"images", DirEntry::Directory, 0},   {"index.htm", DirEntry::File, 2205}, {"REPORT.TXT", DirEntry::File, 0},
        {"a.txt", DirEntry::File, 123},       {"archive", DirEntry::Directory, 4096},
        {"my file.txt", DirEntry::File, 1234}, {"null", DirEntry::Other, 3},
    };
    RecordingListener listener;
    const std::vector<DirEntry> entries = List("/pub", 1, &listener);
    // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].uri.GetPath(), expected[i].name);
        EXPECT_EQ(entries[i].type, expected[i].type) << expected[i].name;
        EXPECT_EQ(entries[i].size, expected[i].size) << expected[i].name;
    }
    const std::vector<std::string> status = listener.StatusLines();
    // The trace shows the line as the server sent it, version number included, and not the parsed
    // entry.
    EXPECT_NE(std::find(status.begin(), status.end(), " < " + vms), status.end());
}

}  // namespace
}  // namespace KavriWirna
