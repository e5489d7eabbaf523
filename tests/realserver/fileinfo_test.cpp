#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/RealFtpServer.h"
#include "support/RecordingListener.h"
#include "support/ErrorCode.h"

namespace KavriWirna {
namespace {

using test::RealFtpServer;
using test::RecordingListener;
using Kind = RealFtpServer::Kind;

constexpr long long kBigFileSize = (5LL << 30) + 3;  // above 4 GiB; sparse, so it costs no disk
constexpr time_t kFileTime = 1620284889;            // 2021-05-06 07:08:09 UTC
constexpr time_t kDirectoryTime = 1584189240;       // 2020-03-14 12:34 UTC: listed with its day only
const std::string kText = "hello\nworld\n";
const std::string kUtf8Name = "na\xc3\xafve \xe2\x82\xac.txt";

using test::ErrorOf;

void SetModTime(const std::string& path, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// The directory "info": a text file with a known time, a sparse file above 4 GiB, a file with a UTF-8
// name and a subdirectory with a known time.
void MakeInfoTree(const RealFtpServer& server) {
    const std::string root = server.RootDir() + "/info/";
    server.PutFile("info/text.txt", kText);
    SetModTime(root + "text.txt", kFileTime);
    server.PutFile("info/big.bin", "");
    ASSERT_EQ(::truncate((root + "big.bin").c_str(), kBigFileSize), 0);
    server.PutFile("info/" + kUtf8Name, "1234");
    server.PutFile("info/sub/inner.txt", "inner");
    SetModTime(root + "sub", kDirectoryTime);
}

class RealFileInfoTest : public ::testing::TestWithParam<test::ServerSetup> {
protected:
    static void TearDownTestSuite() { servers.Clear(); }

    void SetUp() override {
        WIRNAFTP_REQUIRE_REAL_FTP_SERVER(GetParam().kind, GetParam().tls);
        server = &servers.Get(GetParam(), MakeInfoTree);
        PropertyList properties = server->ChannelProperties();
        // ASCII transfers: the size must still be the file's and later downloads still ASCII.
        properties.push_back({"XfrTyp", "A"});
        test::ConnectWithoutClockProbe(*channel, server->Url("/"), properties);
    }

    long long Size(const std::string& path) {
        long long size = -1;
        channel->GetFileSize(Kavri::URI(path), size, nullptr, false);
        return size;
    }
    Kavri::TimeStamp Time(const std::string& path) {
        Kavri::TimeStamp first(1), modified, third(3);
        channel->GetTimeStamp(Kavri::URI(path), first, modified, third, nullptr, false);
        EXPECT_EQ(first.ToInt64(), 0);
        EXPECT_EQ(third.ToInt64(), 0);
        return modified;
    }
    void Rename(const std::string& from, const std::string& to) {
        channel->Rename(Kavri::URI(from), Kavri::URI(to), nullptr, false);
    }

    static test::SuiteServers servers;
    RealFtpServer* server = nullptr;
    std::unique_ptr<NetChannel> channel{createNetChannel()};
};

test::SuiteServers RealFileInfoTest::servers;

TEST_P(RealFileInfoTest, AnswersInTheOrderAHostAsks) {
    // proftpd refuses "SIZE" in ASCII mode, the mode of a fresh connection and of a listing.
    EXPECT_EQ(Size("/info/text.txt"), static_cast<long long>(kText.size())) << "the first request";
    std::vector<DirEntry> entries;
    channel->GetDirListing(Kavri::URI("/info/"), entries, 1, nullptr, false);
    EXPECT_EQ(Size("/info/big.bin"), kBigFileSize) << "right after a listing";
    EXPECT_EQ(Size("info/" + kUtf8Name), 4);

    EXPECT_EQ(Time("/info/text.txt"), Kavri::TimeStamp::FromTime_t(kFileTime));
    // The servers refuse "MDTM" for a directory: the time comes from the parent's listing.
    EXPECT_EQ(Time("/info/sub"), Kavri::TimeStamp::FromTime_t(kDirectoryTime / 86400 * 86400));

    // A download after a size query goes out in ASCII again.
    EXPECT_EQ(Size("/info/text.txt"), static_cast<long long>(kText.size()));
    RecordingListener listener;
    std::ostringstream sink;
    channel->GetData(Kavri::URI("/info/text.txt"), sink, &listener, false);
    const std::vector<std::string> lines = listener.StatusLines();
    const auto retr = std::find(lines.begin(), lines.end(), " > RETR text.txt");
    EXPECT_TRUE(retr != lines.end() && std::find(lines.begin(), retr, " > TYPE A") != retr)
        << ::testing::PrintToString(lines);
    std::string received = sink.str();
    received.erase(std::remove(received.begin(), received.end(), '\r'), received.end());
    EXPECT_EQ(received, kText) << "servers may send CR LF line ends in ASCII mode";
}

TEST_P(RealFileInfoTest, RenamesInBothStyles) {
    server->PutFile("rename/a.txt", "a");
    server->PutFile("rename/b.txt", "b");
    server->MakeDir("rename/dir");

    Rename("/rename/a.txt", "/rename/dir/moved.txt");  // style1: "RNTO dir/moved.txt"
    EXPECT_FALSE(server->ReadFile("rename/a.txt"));
    EXPECT_EQ(server->ReadFile("rename/dir/moved.txt"), "a");

    channel->SetProperties({{"RenameStyle", "full"}}, nullptr, false);
    Rename("rename/dir/moved.txt", "rename/" + kUtf8Name);
    EXPECT_EQ(server->ReadFile("rename/" + kUtf8Name), "a");

    // A server that refuses to replace the target gives 13 and keeps both files. All three servers,
    // as configured here, replace a file, but no server replaces a directory with a file.
    channel->SetProperties({{"RenameStyle", "style1"}}, nullptr, false);
    server->PutFile("rename/dir/inner.txt", "inner");
    EXPECT_EQ(ErrorOf([&] { Rename("/rename/b.txt", "/rename/dir"); }), Error::AlreadyExists);
    EXPECT_EQ(server->ReadFile("rename/b.txt"), "b");
    const int overwrite = ErrorOf([&] { Rename("/rename/b.txt", "/rename/" + kUtf8Name); });
    if (overwrite == Error::AlreadyExists) {
        EXPECT_EQ(server->ReadFile("rename/b.txt"), "b");
        EXPECT_EQ(server->ReadFile("rename/" + kUtf8Name), "a");
    } else {
        EXPECT_EQ(overwrite, -1);
        EXPECT_FALSE(server->ReadFile("rename/b.txt"));
        EXPECT_EQ(server->ReadFile("rename/" + kUtf8Name), "b");
    }
}

TEST_P(RealFileInfoTest, SortsRefusals) {
    struct Case {
        const char* what;
        std::function<void()> call;
        int code;
    } cases[] = {
        {"size of a directory", [&] { Size("/info/sub"); }, Error::IsADirectory},
        {"size of a missing file", [&] { Size("/info/missing.txt"); }, Error::NotFound},
        {"size in a missing directory", [&] { Size("/missing/x.txt"); }, Error::NotFound},
        {"time of a missing file", [&] { Time("/info/missing.txt"); }, Error::NotFound},
        {"time of the root", [&] { Time("/"); }, Error::AccessDenied},
        {"rename of a missing file", [&] { Rename("/info/missing.txt", "/info/y.txt"); }, Error::NotFound},
        {"rename into a missing directory", [&] { Rename("/info/text.txt", "/missing/y.txt"); }, Error::AccessDenied},
        {"rename of the root", [&] { Rename("/", "/info/y"); }, Error::AccessDenied},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.code) << c.what;
    EXPECT_EQ(Size("/info/text.txt"), static_cast<long long>(kText.size())) << "and goes on serving";
}

INSTANTIATE_TEST_SUITE_P(Servers, RealFileInfoTest, ::testing::ValuesIn(test::AllServerSetups()),
                         [](const auto& info) { return test::SetupName(info.param); });

}  // namespace
}  // namespace KavriWirna
