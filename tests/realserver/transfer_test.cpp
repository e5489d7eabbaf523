#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "WirnaFTP/WirnaFTP.h"
#include "support/GeneratedStreams.h"
#include "support/RealFtpServer.h"
#include "support/RecordingListener.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WIRNAFTP_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WIRNAFTP_TEST_SANITIZED 1
#endif
#endif

namespace KavriWirna {
namespace {

using test::Checksum;
using test::ChecksumSink;
using test::PatternBytes;
using test::PatternChecksum;
using test::PatternSource;
using test::RealFtpServer;
using test::RecordingListener;
using Kind = RealFtpServer::Kind;

#ifdef WIRNAFTP_TEST_SANITIZED
constexpr std::uint64_t kLargeSize = 48ull << 20;
#else
// Past 2^31 and 2^32, where 32-bit offsets and counts would wrap.
constexpr std::uint64_t kLargeSize = (9ull << 30) / 2;
#endif
// Over TLS the offsets are the same code, only the cost per byte grows: a gigabyte shows flat memory.
constexpr std::uint64_t kLargeTlsSize = std::min(kLargeSize, std::uint64_t(1) << 30);

std::uint64_t ChecksumOf(const std::string& bytes) {
    Checksum sum;
    sum.Add(bytes);
    return sum.Value();
}

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Keeps the last progress figures and the largest total: a transfer of gigabytes reports too often to
// record every pair.
class LastProgressListener : public NetChannelListener {
public:
    void OnChannelEvent(NetChannel* channel, int event) override {
        if (event != ProgressChanged) return;
        double done = 0, total = 0;
        channel->GetProgress(done, total);
        std::lock_guard<std::mutex> lock(mutex);
        last = {done, total};
        largestTotal = std::max(largestTotal, total);
    }
    std::pair<double, double> Last() {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    double LargestTotal() {
        std::lock_guard<std::mutex> lock(mutex);
        return largestTotal;
    }

private:
    std::mutex mutex;
    std::pair<double, double> last{0, 0};
    double largestTotal = 0;
};

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One server per kind for the whole suite; each test works in its own directory of it.
class RealTransferTest : public ::testing::TestWithParam<test::ServerSetup> {
protected:
    static void TearDownTestSuite() { servers.Clear(); }

    void SetUp() override {
        WIRNAFTP_REQUIRE_REAL_FTP_SERVER(GetParam().kind, GetParam().tls);
        server = &servers.Get(GetParam());
        directory = server->ConnectIntoTestDirectory(*channel);
    }

    void Upload(std::istream& source, const std::string& name, NetChannelListener* listener = nullptr) {
        channel->PutData(source, Kavri::URI(name), false, listener, false);
    }
    void Upload(const std::string& content, const std::string& name) {
        std::istringstream source(content);
        Upload(source, name);
    }
    std::string Download(const std::string& name) {
        std::ostringstream sink;
        channel->GetData(Kavri::URI(name), sink, nullptr, false);
        return sink.str();
    }
    std::string DiskPath(const std::string& name) const { return server->RootDir() + "/" + directory + "/" + name; }
    std::optional<std::string> OnDisk(const std::string& name) const { return server->ReadFile(directory + "/" + name); }

    static test::SuiteServers servers;
    RealFtpServer* server = nullptr;
    std::string directory;
    std::unique_ptr<NetChannel> channel{createNetChannel()};
};

test::SuiteServers RealTransferTest::servers;

TEST_P(RealTransferTest, RoundTripsAreExactInEveryModeAndConnectionKind) {
    const std::string text = "first line\nsecond line\n\nlast line\n";
    struct Mode {
        const char* name;
        PropertyList properties;
    };
    const Mode modes[] = {
        {"passive", {{"IsPASV", "true"}}},
        {"active at libcurl's address", {{"IsPASV", "false"}, {"Port", "-"}}},
        {"active at loopback", {{"IsPASV", "false"}, {"Port", "127.0.0.1"}}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        channel->SetProperties(mode.properties, nullptr, false);
        channel->SetProperties({{"XfrTyp", "I"}}, nullptr, false);
        for (std::uint64_t size : {std::uint64_t(0), std::uint64_t(3) << 20}) {
            const std::string name = std::to_string(size) + ".bin";
            PatternSource generated(size);
            std::istream source(&generated);
            Upload(source, name);
            const std::optional<std::string> stored = OnDisk(name);
            ASSERT_TRUE(stored.has_value()) << name;
            EXPECT_EQ(ChecksumOf(*stored), PatternChecksum(size)) << name;
            ChecksumSink received;
            std::ostream sink(&received);
            channel->GetData(Kavri::URI(name), sink, nullptr, false);
            EXPECT_EQ(received.Sum().Count(), size) << name;
            EXPECT_EQ(received.Sum().Value(), PatternChecksum(size)) << name;
        }

        // Line ends travel as CR LF and come back as the host's: servers store either form.
        channel->SetProperties({{"XfrTyp", "A"}}, nullptr, false);
        Upload(text, "text.txt");
        ASSERT_TRUE(OnDisk("text.txt").has_value());
        EXPECT_EQ(WithoutCarriageReturns(*OnDisk("text.txt")), text);
        EXPECT_EQ(Download("text.txt"), text);
    }
}

TEST_P(RealTransferTest, ANonAsciiFileNameRoundTrips) {
    const std::string name = "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xe6\x97\xa5.bin";  // 'grüße € 日.bin'
    const std::string content = PatternBytes(7, 100000);
    Upload(content, name);
    EXPECT_EQ(OnDisk(name), content);
    EXPECT_EQ(Download(name), content);
}

TEST_P(RealTransferTest, AnUploadStartsAtTheStreamPosition) {
    const std::uint64_t size = 1 << 20;
    const std::uint64_t start = 300001;
    PatternSource generated(size);
    std::istream source(&generated);
    source.seekg(static_cast<std::streamoff>(start));
    RecordingListener listener;
    Upload(source, "rest.bin", &listener);
    EXPECT_EQ(OnDisk("rest.bin"), PatternBytes(start, size - start));
    ASSERT_FALSE(listener.Progress().empty());
    EXPECT_EQ(listener.Progress().back(), std::make_pair(double(size - start), double(size - start)));
}

// Where MLSD lists (pure-ftpd, proftpd), its times are UTC: nothing to measure, no file written.
TEST_P(RealTransferTest, TheClockProbeMeasuresAndLeavesNothingBehind) {
    for (const char* machine : {"off", "auto"}) {
        SCOPED_TRACE(machine);
        std::unique_ptr<NetChannel> probing(createNetChannel());
        PropertyList set = server->ChannelProperties();
        set.push_back({"MLSD", machine});
        probing->SetProperties(set, nullptr, false);
        test::RecordingListener listener;
        probing->OpenConnection(Kavri::URI(server->Url("/")), &listener, false);
        PropertyList properties;
        probing->GetProperties(properties, nullptr, false);
        const auto measured = std::find_if(properties.begin(), properties.end(),
                                           [](const auto& property) { return property.first == "SrvTimeDiff"; });
        ASSERT_NE(measured, properties.end());
        const std::vector<std::string> lines = listener.StatusLines();
        const bool stored = std::count(lines.begin(), lines.end(), " > STOR XYIZNWSK") > 0;
        if (machine == std::string("auto") && GetParam().kind != RealFtpServer::Kind::Vsftpd) {
            EXPECT_EQ(measured->second, "nil");
            EXPECT_FALSE(stored);
        } else {
            // The servers list UTC times to the minute; a minute may begin between the upload and the clock
            // reading.
            EXPECT_TRUE(measured->second == "0" || measured->second == "60") << measured->second;
            EXPECT_TRUE(stored);
        }
        for (const char* probe : {"XYIZNWSK", "xyiznwsk"})
            EXPECT_FALSE(std::filesystem::exists(server->RootDir() + "/" + probe)) << probe;
    }
}

// Gigabytes from a generated stream into a checksumming sink: nothing is held in memory on either side,
// so the peak memory of the process shows what the library keeps.
TEST_P(RealTransferTest, ALargeFileRoundTripsWithFlatMemory) {
    const bool clear = GetParam().tls == RealFtpServer::Tls::Off;
    const std::uint64_t large = clear ? kLargeSize : kLargeTlsSize;
    // The server stores the file on this machine's disk, which may be small.
    if (std::filesystem::space(server->RootDir()).available < large + (1ull << 30))
        GTEST_SKIP() << "not enough free disk space for " << large << " bytes";
    const long peakBefore = PeakResidentKiB();
    const auto seconds = [](auto from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };

    PatternSource generated(large);
    std::istream source(&generated);
    LastProgressListener uploadProgress;
    auto started = std::chrono::steady_clock::now();
    Upload(source, "large.bin", &uploadProgress);
    const double uploadSeconds = seconds(started);
    EXPECT_EQ(std::filesystem::file_size(DiskPath("large.bin")), large);
    EXPECT_EQ(uploadProgress.LargestTotal(), double(large)) << "the total measured with 64-bit offsets";
    EXPECT_EQ(uploadProgress.Last().first, double(large));

    ChecksumSink received;
    std::ostream sink(&received);
    LastProgressListener downloadProgress;
    started = std::chrono::steady_clock::now();
    channel->GetData(Kavri::URI("large.bin"), sink, &downloadProgress, false);
    const double downloadSeconds = seconds(started);
    std::filesystem::remove(DiskPath("large.bin"));
    EXPECT_EQ(received.Sum().Count(), large);
    // Each sum once for all servers.
    static const std::uint64_t clearSum = PatternChecksum(kLargeSize);
    static const std::uint64_t tlsSum = PatternChecksum(kLargeTlsSize);
    EXPECT_EQ(received.Sum().Value(), clear ? clearSum : tlsSum);
    EXPECT_EQ(downloadProgress.Last(), std::make_pair(double(large), double(large)));

    const long growthKiB = PeakResidentKiB() - peakBefore;
#ifdef WIRNAFTP_TEST_SANITIZED
    // AddressSanitizer's quarantine holds on to the TLS library's freed record buffers.
    const long limitKiB = clear ? 64 * 1024 : 160 * 1024;
#else
    const long limitKiB = 64 * 1024;
#endif
    EXPECT_LT(growthKiB, limitKiB) << "peak memory grew by " << growthKiB << " KiB";
    const double mebibytes = double(large) / (1 << 20);
    std::cout << "[ throughput ] " << test::SetupName(GetParam()) << ", " << mebibytes << " MiB: upload "
              << mebibytes / uploadSeconds << " MiB/s, download " << mebibytes / downloadSeconds << " MiB/s\n";
}

INSTANTIATE_TEST_SUITE_P(Servers, RealTransferTest, ::testing::ValuesIn(test::AllServerSetups()),
                         [](const auto& info) { return test::SetupName(info.param); });

}  // namespace
}  // namespace KavriWirna
