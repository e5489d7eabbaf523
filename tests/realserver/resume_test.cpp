// Resumed transfers on the real servers: a download and an upload cut at 40 % by a cancel (which drops
// the connections mid-transfer) and finished with "Resume" on give the identical file; offsets that do not
// fit the server's file transfer nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ErrorCode.h"
#include "support/GeneratedStreams.h"
#include "support/Latch.h"
#include "support/RealFtpServer.h"
#include "support/RecordingListener.h"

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

// Keeps the first and the last progress figures of a request.
class FiguresListener : public NetChannelListener {
public:
    void OnChannelEvent(NetChannel* channel, int event) override {
        if (event != ProgressChanged) return;
        double done = 0, total = 0;
        channel->GetProgress(done, total);
        std::lock_guard<std::mutex> lock(mutex);
        if (!first) first = {done, total};
        last = {done, total};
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
    std::mutex mutex;
    std::optional<std::pair<double, double>> first;
    std::pair<double, double> last{-1, -1};
};

// Holds the transfer's thread once a stream has passed `at` bytes, until the test has cancelled the request
// and lets it go: the cut lands there whatever libcurl moves between two progress reports.
struct CutPoint {
    explicit CutPoint(std::uint64_t bytes) : at(bytes) {}

    const std::uint64_t at;
    test::Latch reached, released;

    void Passed(std::uint64_t bytes) {
        if (bytes < at || reached.IsSet()) return;
        reached.Set();
        released.Wait();
    }
};

// A file to download into, stopping at its cut point.
class CuttingSink : public std::filebuf {
public:
    CuttingSink(const fs::path& path, CutPoint& cut) : cut_(cut) { open(path, std::ios::out | std::ios::binary); }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        const std::streamsize written = std::filebuf::xsputn(data, size);
        cut_.Passed(written_ += static_cast<std::uint64_t>(written));
        return written;
    }

private:
    CutPoint& cut_;
    std::uint64_t written_ = 0;
};

// The generated content to upload, stopping at its cut point.
class CuttingSource : public std::streambuf {
public:
    CuttingSource(std::uint64_t size, CutPoint& cut) : generated_(size), cut_(cut) {}

protected:
    int_type underflow() override {
        cut_.Passed(given_);
        const std::streamsize got = generated_.sgetn(buffer_, sizeof buffer_);
        if (got <= 0) return traits_type::eof();
        given_ += static_cast<std::uint64_t>(got);
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    PatternSource generated_;
    CutPoint& cut_;
    std::uint64_t given_ = 0;
    char buffer_[1 << 16];
};

// Runs `transfer` as a background request with `listener`, cancels it once `cut` is reached and `ready`
// holds, then lets the stream go on; returns the request's code.
int CutTransfer(NetChannel& channel, CutPoint& cut, const std::function<void(test::RecordingListener&)>& transfer,
                const std::function<bool()>& ready = [] { return true; }) {
    test::RecordingListener listener;
    transfer(listener);
    if (!cut.reached.WaitFor(std::chrono::seconds(30))) ADD_FAILURE() << "the cut point was never reached";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    channel.Cancel();
    cut.released.Set();
    if (!listener.WaitForFinalEvents()) ADD_FAILURE() << "the request did not end";
    return test::ErrorOf([&] { channel.ThrowLastError(); });
}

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
        directory = server->ConnectIntoTestDirectory(*channel);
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
        CutPoint cut(kSize * 4 / 10);
        CuttingSink file(partial, cut);
        std::ostream sink(&file);
        EXPECT_EQ(CutTransfer(*channel, cut,
                              [&](test::RecordingListener& listener) {
                                  channel->GetData(Kavri::URI("whole.bin"), sink, &listener, true);
                              }),
                  Error::Cancelled);
    }
    const std::string cut = FileContent(partial);
    ASSERT_GE(cut.size(), kSize * 4 / 10);
    ASSERT_LT(cut.size(), kSize);
    EXPECT_EQ(cut, PatternBytes(0, cut.size()));

    ResumeOn();
    FiguresListener progress;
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
        CutPoint cut(kSize * 4 / 10);
        CuttingSource generated(kSize, cut);
        std::istream source(&generated);
        // A server that ends the session at once when the control connection goes (proftpd) keeps only what
        // it has written by then: the cut waits for the first bytes on its disk.
        const auto stored = [&] {
            std::error_code missing;
            const std::uintmax_t size = fs::file_size(OnServer("sent.bin"), missing);
            return !missing && size > 0;
        };
        EXPECT_EQ(CutTransfer(*channel, cut,
                              [&](test::RecordingListener& listener) {
                                  channel->PutData(source, Kavri::URI("sent.bin"), false, &listener, true);
                              },
                              stored),
                  Error::Cancelled);
        ASSERT_TRUE(watch.WaitForClose("sent.bin"));
    }
    long long stored = -1;
    channel->GetFileSize(Kavri::URI("sent.bin"), stored, nullptr, false);
    ASSERT_GT(stored, 0);
    ASSERT_LT(static_cast<std::uint64_t>(stored), kSize);
    EXPECT_EQ(fs::file_size(OnServer("sent.bin")), static_cast<std::uintmax_t>(stored));
    EXPECT_EQ(server->ReadFile(directory + "/sent.bin"), PatternBytes(0, static_cast<std::size_t>(stored)));

    ResumeOn();
    PatternSource generated(kSize);
    std::istream source(&generated);
    source.seekg(stored);
    FiguresListener progress;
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
