#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "operations/FTPModTimeOperation.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/FakeFtpServer.h"

namespace KavriWirna {
namespace {

using test::FakeFtpServer;
using test::Response;

long long TicksOf(long long unixSeconds) { return Kavri::TimeStamp::FromTime_t(unixSeconds).ToInt64(); }

// What one channel call sent and how it ended (-1: success).
struct Outcome {
    int code;
    std::vector<std::string> sent;
};

// True when `expected` appears in `sent` in this order, other commands allowed in between.
bool SentInOrder(const std::vector<std::string>& sent, const std::vector<std::string>& expected) {
    auto at = sent.begin();
    for (const std::string& command : expected) {
        at = std::find(at, sent.end(), command);
        if (at == sent.end()) return false;
        ++at;
    }
    return true;
}

bool SentAny(const std::vector<std::string>& sent, const std::string& verb) {
    return std::any_of(sent.begin(), sent.end(), [&](const std::string& c) { return c.rfind(verb, 0) == 0; });
}

std::string Joined(const std::vector<std::string>& sent) {
    std::string text;
    for (const std::string& command : sent) text += command + " | ";
    return text;
}

TEST(ParseMdtmReplyTest, ReadsValidTimesWithTheirFractions) {
    const long long leapDayNoon = TicksOf(1709208000);  // 2024-02-29 12:00:00
    struct Case {
        const char* line;
        long long ticks;
    } cases[] = {
        {"213 19700101000000", 116444736000000000LL},
        {"213 20071231235959.5", TicksOf(1199145599) + 5000000},
        {"213 20240229120000", leapDayNoon},
        {"213 20240229120000\r\n", leapDayNoon},
        {"213 20240229120000.0625", leapDayNoon + 625000},
        {"213 20240229120000.123456789", leapDayNoon + 1234567},  // beyond 100 ns: cut, not rounded
        {"213 2024.02.29.12.00.00", leapDayNoon},                  // "." is skipped anywhere
        {"213 20240229120000 GMT", leapDayNoon},
        {"213 20240229115960", leapDayNoon},                       // a leap second runs into the next minute
        {"213 16010101000000", 0},
    };
    for (const Case& c : cases) {
        long long ticks = 7;
        EXPECT_TRUE(ParseMdtmReply(c.line, ticks)) << c.line;
        EXPECT_EQ(ticks, c.ticks) << c.line;
    }
}

TEST(ParseMdtmReplyTest, RefusesWhatIsNoRealTime) {
    const char* lines[] = {
        "213 garbage!!", "213 00000000000000", "213 99999123125959",  // month 91 once rolled into year 10006
        "213 20240300120000", "213 20240230120000", "213 20230229000000", "213 20250001000000",
        "213 20241301000000", "213 20240228240000", "213 20240228236000", "213 20240228235961",
        "213 2024022912000", "213 1601", "213 20240229120000x", "213 -20240229120000", "213 ", "213",
    };
    for (const char* line : lines) {
        long long ticks = 7;
        EXPECT_FALSE(ParseMdtmReply(line, ticks)) << line;
        EXPECT_EQ(ticks, 7) << line;
    }
}

class FileInfoTest : public ::testing::Test, protected test::FakeServerChannel {
protected:
    void SetUp() override {
        server.AddFile("/a/b/x.txt", "hello");
        server.AddDirectory("/a/b/docs");
        server.AddDirectory("/a/c");
        Connect();
    }

    Outcome Run(const std::function<void()>& call) {
        const size_t before = server.Commands().size();
        const int code = test::ErrorOf(call);
        const std::vector<std::string> all = server.Commands();
        return {code, {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}};
    }

    Outcome Size(const std::string& path, long long& size) {
        return Run([&] { channel->GetFileSize(Kavri::URI(path), size, nullptr, false); });
    }
    Outcome Time(const std::string& path, Kavri::TimeStamp& modified) {
        return Run([&] {
            Kavri::TimeStamp first(1), third(3);
            channel->GetTimeStamp(Kavri::URI(path), first, modified, third, nullptr, false);
            EXPECT_EQ(first.ToInt64(), 0);
            EXPECT_EQ(third.ToInt64(), 0);
        });
    }
    Outcome Rename(const std::string& from, const std::string& to) {
        return Run([&] { channel->Rename(Kavri::URI(from), Kavri::URI(to), nullptr, false); });
    }
};

TEST_F(FileInfoTest, SizeIsAskedInBinaryModeAndReadInSixtyFourBits) {
    struct Case {
        const char* reply;  // nullptr: the server's own answer
        long long size;
    } cases[] = {{nullptr, 5}, {"213 1048576", 1048576}, {"213 5000000000", 5000000000LL}};
    // ASCII transfers do not change the question: the size is the file's bytes.
    channel->SetProperties({{"XfrTyp", "A"}}, nullptr, false);
    for (const Case& c : cases) {
        if (c.reply) server.OnCommand("SIZE", Response::Reply(c.reply), 1);
        long long size = -1;
        const Outcome outcome = Size("/a/b/x.txt", size);
        EXPECT_EQ(outcome.code, -1);
        EXPECT_EQ(size, c.size);
        EXPECT_TRUE(SentInOrder(outcome.sent, {"SIZE x.txt"})) << Joined(outcome.sent);
        EXPECT_FALSE(SentAny(outcome.sent, "TYPE A")) << Joined(outcome.sent);
        EXPECT_FALSE(SentAny(outcome.sent, "PASV") || SentAny(outcome.sent, "EPSV")) << "no data connection";
    }
    EXPECT_TRUE(SentInOrder(server.Commands(), {"TYPE I", "SIZE x.txt"})) << Joined(server.Commands());
}

// Once the connection is in binary mode a size costs one command. A new control connection starts in the
// server's default mode, so after the server dropped the old one "TYPE I" goes out again.
TEST_F(FileInfoTest, SizeInBinaryModeSendsOnlySizeUntilTheConnectionIsNew) {
    long long size = 0;
    EXPECT_EQ(Size("/a/b/x.txt", size).code, -1);
    Outcome outcome = Size("/a/b/x.txt", size);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(outcome.sent, std::vector<std::string>{"SIZE x.txt"});

    server.OnCommand("SIZE", Response::Normal().ThenDrop(), 1);
    EXPECT_EQ(Size("/a/b/x.txt", size).code, -1);
    // The drop has happened before the next call, so libcurl finds the connection gone and logs in anew.
    ASSERT_TRUE(server.WaitForClosedConnections(1));
    outcome = Size("/a/b/x.txt", size);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(size, 5);
    EXPECT_TRUE(SentInOrder(outcome.sent, {"USER user", "TYPE I", "SIZE x.txt"})) << Joined(outcome.sent);
}

TEST_F(FileInfoTest, SizeAfterAListingSwitchesBackToBinaryAndAnAsciiDownloadSwitchesAgain) {
    channel->SetProperties({{"XfrTyp", "A"}}, nullptr, false);
    std::vector<DirEntry> entries;
    channel->GetDirListing(Kavri::URI("/a/b/"), entries, 1, nullptr, false);
    long long size = 0;
    const Outcome sized = Size("/a/b/x.txt", size);
    EXPECT_EQ(size, 5);
    EXPECT_TRUE(SentInOrder(sized.sent, {"TYPE I", "SIZE x.txt"})) << Joined(sized.sent);

    std::ostringstream sink;
    const Outcome fetched = Run([&] { channel->GetData(Kavri::URI("/a/b/x.txt"), sink, nullptr, false); });
    EXPECT_EQ(fetched.code, -1);
    EXPECT_EQ(sink.str(), "hello");
    EXPECT_TRUE(SentInOrder(fetched.sent, {"TYPE A", "RETR x.txt"})) << Joined(fetched.sent);
}

TEST_F(FileInfoTest, SizeRefusalsAreSorted) {
    server.OnCommand("SIZE", "x.txt", Response::Reply("550 x.txt: Permission denied"));
    server.AddFile("/a/b/plain.txt", "abc");
    server.OnCommand("SIZE", "plain.txt", Response::Reply("500 Unknown command."));
    struct Case {
        const char* path;
        int code;
        bool sizeAsked;
    } cases[] = {
        {"/a/b/docs/", Error::IsADirectory, false},
        {"/", Error::IsADirectory, false},
        {"/a/b/docs", Error::IsADirectory, true},
        {"/a/b/missing.txt", Error::NotFound, true},
        {"/a/missing/x.txt", Error::NotFound, false},  // the parent cannot be entered
        {"/a/b/x.txt", Error::AccessDenied, true},
        {"/a/b/plain.txt", Error::AccessDenied, true},  // answered without a size
    };
    for (const Case& c : cases) {
        long long size = 77;
        const Outcome outcome = Size(c.path, size);
        EXPECT_EQ(outcome.code, c.code) << c.path << ": " << Joined(outcome.sent);
        EXPECT_EQ(size, 0) << c.path;
        EXPECT_EQ(SentAny(outcome.sent, "SIZE"), c.sizeAsked) << c.path << ": " << Joined(outcome.sent);
    }
}

TEST_F(FileInfoTest, ASizeOrTimeReplyThatHoldsNoValidValueGives7) {
    for (const char* reply : {"213 -5", "213 abc", "213 99999999999999999999", "213 12 34", "213 "}) {
        server.OnCommand("SIZE", Response::Reply(reply), 1);
        long long size = -1;
        EXPECT_EQ(Size("/a/b/x.txt", size).code, Error::UnexpectedReply) << reply;
        EXPECT_EQ(size, 0) << reply;
    }
    for (const char* reply : {"213 garbage!!", "213 00000000000000", "213 99999123125959", "213 2024"}) {
        server.OnCommand("MDTM", Response::Reply(reply), 1);
        Kavri::TimeStamp modified(9);
        const Outcome outcome = Time("/a/b/x.txt", modified);
        EXPECT_EQ(outcome.code, Error::UnexpectedReply) << reply;
        EXPECT_EQ(modified.ToInt64(), 0) << reply;
        EXPECT_FALSE(SentAny(outcome.sent, "LIST")) << reply << ": no made-up fallback either";
    }
}

TEST_F(FileInfoTest, TimeComesFromMdtmWithItsFraction) {
    Kavri::TimeStamp modified;
    Outcome outcome = Time("/a/b/x.txt", modified);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(modified.ToInt64(), TicksOf(FakeFtpServer::kDefaultModTime));
    EXPECT_TRUE(SentInOrder(outcome.sent, {"MDTM x.txt"})) << Joined(outcome.sent);
    EXPECT_FALSE(SentAny(outcome.sent, "LIST"));

    server.OnCommand("MDTM", Response::Reply("213 20240229120000.0625"), 1);
    outcome = Time("a/b/x.txt", modified);  // relative to the current directory "/"
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(modified.ToInt64(), TicksOf(1709208000) + 625000);
}

TEST_F(FileInfoTest, TimeFallsBackToTheParentListingOrIsSorted) {
    const long long listed = TicksOf(1584144000);  // Mar 14 2020, as the listing below shows it
    server.SetListing("/a/b", "-rw-r--r--   1 user  staff  5 Mar 14  2020 x.txt\r\n"
                              "drwxr-xr-x   2 user  staff  0 Mar 14  2020 docs\r\n");
    struct Case {
        const char* path;
        const char* mdtmReply;  // nullptr: the server's own answer
        int code;
        bool listed;
    } cases[] = {
        {"/a/b/x.txt", "500 Unknown command.", -1, true},
        {"/a/b/x.txt", "550 Permission denied.", -1, true},     // refused, but the file exists
        {"/a/b/x.txt", "202 Command not implemented.", -1, true},  // accepted without a time
        {"/a/b/docs", nullptr, -1, true},                        // servers refuse MDTM on directories
        {"/a/b/gone.txt", "500 Unknown command.", Error::NotFound, true},  // not in the listing
        {"/a/b/gone.txt", nullptr, Error::NotFound, false},
        {"/a/gone/x.txt", nullptr, Error::NotFound, false},   // the parent cannot be entered
        {"/", "500 Unknown command.", Error::AccessDenied, false},
        {"/a/b/x.txt", "425 Busy.", Error::UnexpectedReply, false},
    };
    for (const Case& c : cases) {
        if (c.mdtmReply) server.OnCommand("MDTM", Response::Reply(c.mdtmReply), 1);
        Kavri::TimeStamp modified(9);
        const Outcome outcome = Time(c.path, modified);
        const std::string context = std::string(c.path) + " " + (c.mdtmReply ? c.mdtmReply : "") + ": " +
                                    Joined(outcome.sent);
        EXPECT_EQ(outcome.code, c.code) << context;
        EXPECT_EQ(modified.ToInt64(), c.code == -1 ? listed : 0) << context;
        EXPECT_EQ(SentAny(outcome.sent, "LIST"), c.listed) << context;
    }
}

TEST_F(FileInfoTest, RenameNamesSourceAndTargetByTheStyle) {
    struct Case {
        const char* style;
        const char* from;
        const char* to;
        std::vector<std::string> sent;
        const char* movedTo;
    } cases[] = {
        {"style1", "/a/b/x.txt", "/a/c/y.txt", {"RNFR x.txt", "RNTO ../c/y.txt"}, "/a/c/y.txt"},
        {"style1", "/a/c/y.txt", "/a/c/z.txt", {"RNFR y.txt", "RNTO z.txt"}, "/a/c/z.txt"},
        {"style1", "a/c/z.txt", "a/b/docs/z.txt", {"RNFR z.txt", "RNTO ../b/docs/z.txt"}, "/a/b/docs/z.txt"},
        {"full", "/a/b/docs/z.txt", "/a/x.txt", {"RNFR /a/b/docs/z.txt", "RNTO /a/x.txt"}, "/a/x.txt"},
        {"full", "a/x.txt", "a/c/w.txt", {"RNFR /a/x.txt", "RNTO /a/c/w.txt"}, "/a/c/w.txt"},
    };
    for (const Case& c : cases) {
        channel->SetProperties({{"RenameStyle", c.style}}, nullptr, false);
        const Outcome outcome = Rename(c.from, c.to);
        const std::vector<std::string> renames(std::find_if(outcome.sent.begin(), outcome.sent.end(),
                                                            [](const std::string& s) { return s.rfind("RN", 0) == 0; }),
                                               outcome.sent.end());
        EXPECT_EQ(outcome.code, -1) << c.from << ": " << Joined(outcome.sent);
        EXPECT_EQ(renames, c.sent) << c.from;
        EXPECT_TRUE(server.Exists(c.movedTo)) << c.movedTo;
        EXPECT_FALSE(server.Exists(c.from[0] == '/' ? c.from : "/" + std::string(c.from))) << c.from;
    }
}

TEST_F(FileInfoTest, RenameRefusalsAreSorted) {
    server.AddFile("/a/c/taken.txt", "x");
    server.OnCommand("RNTO", "../c/taken.txt", Response::Reply("553 File exists."));
    server.OnCommand("RNTO", "../c/busy.txt", Response::Reply("450 Busy."));
    server.OnCommand("RNTO", "../c/refused.txt", Response::Reply("553 Not allowed."));
    server.OnCommand("RNTO", "../c/odd.txt", Response::Reply("425 Odd."));
    struct Case {
        const char* from;
        const char* to;
        int code;
        std::vector<std::string> renames;
    } cases[] = {
        {"/a/b/x.txt", "/a/c/taken.txt", Error::AlreadyExists, {"RNFR x.txt", "RNTO ../c/taken.txt"}},
        {"/a/b/x.txt", "/a/c/busy.txt", Error::AlreadyExists, {"RNFR x.txt", "RNTO ../c/busy.txt"}},
        {"/a/b/x.txt", "/a/c/refused.txt", Error::AccessDenied, {"RNFR x.txt", "RNTO ../c/refused.txt"}},
        {"/a/b/x.txt", "/a/c/odd.txt", Error::UnexpectedReply, {"RNFR x.txt", "RNTO ../c/odd.txt"}},
        {"/a/b/gone.txt", "/a/c/y.txt", Error::NotFound, {"RNFR gone.txt"}},
        {"/a/gone/x.txt", "/a/c/y.txt", Error::NotFound, {}},  // the parent cannot be entered
        {"/", "/a/c/y.txt", Error::AccessDenied, {}},
        {"/a/b/x.txt", "/a/c/y\r\nDELE x.txt", Error::InvalidName, {}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Rename(c.from, c.to);
        std::vector<std::string> renames;
        std::copy_if(outcome.sent.begin(), outcome.sent.end(), std::back_inserter(renames),
                     [](const std::string& s) { return s.rfind("RNFR ", 0) == 0 || s.rfind("RNTO ", 0) == 0; });
        // The existence probes may send "RNFR" themselves; the rename's own commands come first.
        renames.resize(std::min(renames.size(), c.renames.size()));
        EXPECT_EQ(outcome.code, c.code) << c.from << " -> " << c.to << ": " << Joined(outcome.sent);
        EXPECT_EQ(renames, c.renames) << c.to;
        EXPECT_TRUE(server.Exists("/a/b/x.txt")) << c.to;
    }
    EXPECT_FALSE(SentAny(server.Commands(), "DELE"));
}

TEST_F(FileInfoTest, NamesGoOutInThePathCharacterSet) {
    server.AddFile("/a/b/\xe4.txt", "12345678");
    channel->SetProperties({{"PathnameCharacterSet", "ISO-8859-1"}}, nullptr, false);
    long long size = 0;
    const Outcome sized = Size("/a/b/\xc3\xa4.txt", size);
    EXPECT_EQ(sized.code, -1) << Joined(sized.sent);
    EXPECT_EQ(size, 8);
    EXPECT_TRUE(SentInOrder(sized.sent, {"SIZE \xe4.txt"})) << Joined(sized.sent);

    const Outcome renamed = Rename("/a/b/\xc3\xa4.txt", "/a/c/\xc3\xb6.txt");
    EXPECT_EQ(renamed.code, -1) << Joined(renamed.sent);
    EXPECT_TRUE(SentInOrder(renamed.sent, {"RNFR \xe4.txt", "RNTO ../c/\xf6.txt"})) << Joined(renamed.sent);
    EXPECT_TRUE(server.Exists("/a/c/\xf6.txt"));
}

}  // namespace
}  // namespace KavriWirna
