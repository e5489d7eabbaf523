// Resumed transfers on the real servers: a download and an upload cut at 40 % by a cancel (which drops
// the connections mid-transfer) and finished with "Resume" on give the identical file; offsets that do not
// fit the server's file transfer nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/GeneratedStreams.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace {

namespace fs = std::filesystem;
using test::PatternBytes;
using test::PatternChecksum;
using test::PatternSource;
using test::RealFtpServer;

constexpr std::uint64_t kSize = 8 << 20;

std::uint64_t ChecksumOf(const std::string& bytes) {
    test::Checksum sum;
    sum.Add(bytes);
    return sum.Value();
}

std::string FileContent(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Cancels its request once the bytes done reach `fraction` of a known total, if given, and `ready` says
// so; keeps the first and the last figures.
class CuttingListener : public NetChannelListener {
public:
    explicit CuttingListener(std::optional<double> fraction = std::nullopt, std::function<bool()> ready = nullptr)
        : cutAt(fraction), cutReady(std::move(ready)) {}
    void OnChannelEvent(NetChannel* channel, int event) override {
        if (event != ProgressChanged) return;
        double done = 0, total = 0;
        channel->GetProgress(done, total);
        std::lock_guard<std::mutex> lock(mutex);
        if (!first) first = {done, total};
        last = {done, total};
        if (cutAt && total > 0 && done >= *cutAt * total && (!cutReady || cutReady())) channel->Cancel();
    }
    std::pair<double, double> First() {
        std::lock_guard<std::mutex> lock(mutex);
        return first.value_or(std::make_pair(-1.0, -1.0));
    }
    std::pair<double, double> Last() {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }

private:
    const std::optional<double> cutAt;
    const std::function<bool()> cutReady;
    std::mutex mutex;
    std::optional<std::pair<double, double>> first;
    std::pair<double, double> last{-1, -1};
};

// Tells when a file written in a directory is closed. The server's session goes on writing an upload from
// what its data connection still holds after the client has gone, and closes the file when it is done.
class CloseWatch {
public:
    explicit CloseWatch(const fs::path& directory)
        : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          watch_(fd_ < 0 ? -1 : inotify_add_watch(fd_, directory.c_str(), IN_CLOSE_WRITE)) {}
    ~CloseWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

    // Waits until a file named `name`, opened for writing, has been closed since the watch began.
    bool WaitForClose(const std::string& name) {
        if (watch_ < 0) return false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 30000) <= 0) return false;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name == event->name) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    int watch_;
};

class RealResumeTest : public ::testing::TestWithParam<test::ServerSetup> {
protected:
    static void TearDownTestSuite() { servers.Clear(); }

    void SetUp() override {
        WIRNAFTP_REQUIRE_REAL_FTP_SERVER(GetParam().kind, GetParam().tls);
        server = &servers.Get(GetParam());
        directory = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        directory = directory.substr(0, directory.find('/'));
        server->MakeDir(directory);
        test::ConnectWithoutClockProbe(*channel, server->Url("/" + directory), server->ChannelProperties());
        local = fs::temp_directory_path() / ("wirnaftp-resume-" + std::to_string(::getpid()));
        fs::create_directories(local);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(local, ignored);
    }

    fs::path OnServer(const std::string& name) const { return fs::path(server->RootDir()) / directory / name; }
    void ResumeOn() { channel->SetProperties({{"Resume", "on"}}, nullptr, false); }

    static test::SuiteServers servers;
    RealFtpServer* server = nullptr;
    std::string directory;
    fs::path local;
    std::unique_ptr<NetChannel> channel{createNetChannel()};
};

test::SuiteServers RealResumeTest::servers;

TEST_P(RealResumeTest, ADownloadCutAt40PercentResumesToTheIdenticalFile) {
    server->PutFile(directory + "/whole.bin", PatternBytes(0, kSize));
    const fs::path partial = local / "whole.bin.part";
    {
        std::ofstream sink(partial, std::ios::binary);
        CuttingListener cutting(0.4);
        EXPECT_EQ(test::ErrorOf([&] { channel->GetData(Kavri::URI("whole.bin"), sink, &cutting, false); }),
                  Error::Cancelled);
    }
    const std::string cut = FileContent(partial);
    ASSERT_GE(cut.size(), kSize * 4 / 10);
    ASSERT_LT(cut.size(), kSize);
    EXPECT_EQ(cut, PatternBytes(0, cut.size()));

    ResumeOn();
    CuttingListener progress;
    {
        std::ofstream sink(partial, std::ios::binary | std::ios::app);
        channel->GetData(Kavri::URI("whole.bin"), sink, &progress, false);
    }
    EXPECT_EQ(fs::file_size(partial), kSize);
    EXPECT_EQ(ChecksumOf(FileContent(partial)), PatternChecksum(kSize));
    EXPECT_GE(progress.First().first, double(cut.size()));
    EXPECT_EQ(progress.Last(), std::make_pair(double(kSize), double(kSize)));
}

TEST_P(RealResumeTest, AnUploadCutAt40PercentResumesToTheIdenticalFile) {
    {
        CloseWatch watch(OnServer(""));
        PatternSource generated(kSize);
        std::istream source(&generated);
        // A server that ends the session at once when the control connection goes (proftpd) keeps only what
        // it has written by then.
        CuttingListener cutting(0.4, [&] {
            std::error_code missing;
            const std::uintmax_t stored = fs::file_size(OnServer("sent.bin"), missing);
            return !missing && stored > 0;
        });
        EXPECT_EQ(test::ErrorOf([&] { channel->PutData(source, Kavri::URI("sent.bin"), false, &cutting, false); }),
                  Error::Cancelled);
        ASSERT_TRUE(watch.WaitForClose("sent.bin"));
    }
    long long stored = -1;
    channel->GetFileSize(Kavri::URI("sent.bin"), stored, nullptr, false);
    ASSERT_GT(stored, 0);
    ASSERT_LT(static_cast<std::uint64_t>(stored), kSize);
    EXPECT_EQ(fs::file_size(OnServer("sent.bin")), static_cast<std::uintmax_t>(stored));

    ResumeOn();
    PatternSource generated(kSize);
    std::istream source(&generated);
    source.seekg(stored);
    CuttingListener progress;
    channel->PutData(source, Kavri::URI("sent.bin"), false, &progress, false);
    ASSERT_EQ(fs::file_size(OnServer("sent.bin")), kSize);
    EXPECT_EQ(ChecksumOf(FileContent(OnServer("sent.bin"))), PatternChecksum(kSize));
    EXPECT_GE(progress.First().first, double(stored));
    EXPECT_EQ(progress.Last(), std::make_pair(double(kSize), double(kSize)));
}

TEST_P(RealResumeTest, PositionsThatDoNotFitTheServersFileTransferNothing) {
    const std::string content = PatternBytes(0, 1000);
    server->PutFile(directory + "/k.bin", content);
    ResumeOn();
    const struct {
        const char* name;
        bool upload;
        std::size_t position;
        int code;
    } cases[] = {
        {"a download past the end", false, 1500, Error::InvalidArgument},
        {"a download at the end", false, 1000, -1},
        {"an upload short of the server's size", true, 600, Error::InvalidArgument},
        {"an upload past the server's size", true, 1500, Error::InvalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string longer = PatternBytes(0, 2000);
        std::ostringstream sink(longer.substr(0, c.position), std::ios::ate);
        std::istringstream source(longer);
        source.seekg(static_cast<std::streamoff>(c.position));
        EXPECT_EQ(test::ErrorOf([&] {
                      if (c.upload)
                          channel->PutData(source, Kavri::URI("k.bin"), false, nullptr, false);
                      else
                          channel->GetData(Kavri::URI("k.bin"), sink, nullptr, false);
                  }),
                  c.code);
        EXPECT_EQ(sink.str(), longer.substr(0, c.position));
        EXPECT_EQ(server->ReadFile(directory + "/k.bin"), content);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RealResumeTest, ::testing::ValuesIn(test::AllServerSetups()),
                         [](const auto& info) { return test::SetupName(info.param); });

}  // namespace
}  // namespace KavriWirna
