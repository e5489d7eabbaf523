// Transfers of 1 GiB on vsftpd over loopback, measured as a user sees them: each subject's connection is up
// and has moved the file once, and the figure is the median time of a further transfer on that connection,
// over rounds that take turns (the subjects' order moving on each round). Ours: GetData into a stream that
// drops the bytes, PutData from the file; the curl program: two URLs in one command to /dev/null (from the
// file), the second transfer's time_total; bare libcurl on a reused handle; the floor: bare sockets, PASV
// and RETR or STOR through one 256 KiB buffer. The same over FTPS (explicit TLS, certificate verified)
// against the curl program with --ssl-reqd.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Comparison.h"
#include "Peers.h"
#include "Rounds.h"
#include "ServerFixtures.h"
#include "support/GeneratedStreams.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace bench {
namespace {

using test::Checksum;
using test::ChecksumSink;
using test::PatternSource;
using test::RealFtpServer;

constexpr std::uint64_t kSize = 1ull << 30;
constexpr const char* kGetPath = "/bench/get.bin";
constexpr const char* kPutPath = "/bench/put.bin";

// Clear text or TLS: which vsftpd, and what the curl program adds for it.
struct Link {
    bool tls;
    RealFtpServer* Server(benchmark::State& state) const { return tls ? VsftpdTlsOrSkip(state) : VsftpdOrSkip(state); }
    std::string CurlArguments(const RealFtpServer& server) const {
        return tls ? "--ssl-reqd --cacert " + server.CaFile() + " " : std::string();
    }
};
constexpr Link kClear{false};
constexpr Link kTls{true};

// A group: its direction, link, subjects (ours first) and rounds.
struct TransferGroup {
    const char* name;
    bool put;
    const Link* link;
    std::vector<const char*> subjects;
    int rounds;
    Goal goal;
};
const TransferGroup kGroups[] = {
    {"transfer.get.1GiB", false, &kClear, {"wirnaftp", "curl-tool", "libcurl", "floor"}, 9,
     Goal("curl-tool", 1.0).AndFloor("floor", 0.85)},
    {"transfer.put.1GiB", true, &kClear, {"wirnaftp", "curl-tool", "libcurl", "floor"}, 9, Goal("curl-tool", 1.0)},
    {"transfer.get.1GiB.ftps", false, &kTls, {"wirnaftp", "curl-tool"}, 5, Goal()},
    {"transfer.put.1GiB.ftps", true, &kTls, {"wirnaftp", "curl-tool"}, 5, Goal()},
};

// The server's file to download (also the local file the uploads read), written once per server, with
// its checksum.
struct Download {
    std::string localPath;
    std::uint64_t checksum = 0;
};

std::optional<Download> PrepareDownload(benchmark::State& state, RealFtpServer& server) {
    static std::map<RealFtpServer*, Download> prepared;
    const auto known = prepared.find(&server);
    if (known != prepared.end()) return known->second;
    const std::string path = server.RootDir() + kGetPath;
    PatternSource source(kSize);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    Checksum sum;
    for (std::streamsize got; (got = source.sgetn(block.data(), static_cast<std::streamsize>(block.size()))) > 0;) {
        file.write(block.data(), got);
        sum.Add(block.data(), static_cast<size_t>(got));
    }
    file.close();
    if (!file) {
        state.SkipWithError("cannot write the file to download");
        return std::nullopt;
    }
    return prepared[&server] = {path, sum.Value()};
}

// Takes everything written and keeps only the count, as a host writing to a device that drops it.
class CountingSink : public std::streambuf {
public:
    std::uint64_t Count() const { return count_; }

protected:
    std::streamsize xsputn(const char*, std::streamsize size) override {
        count_ += static_cast<std::uint64_t>(size);
        return size;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++count_;
        return traits_type::not_eof(c);
    }

private:
    std::uint64_t count_ = 0;
};

void Expect(bool holds, const std::string& what) {
    if (!holds) throw std::runtime_error(what);
}

void ExpectStored(RealFtpServer& server) {
    std::error_code error;
    const auto stored = std::filesystem::file_size(server.RootDir() + kPutPath, error);
    Expect(!error && stored == kSize, "stored " + std::to_string(stored) + " bytes");
}

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One subject's transfer: moves the file once more and returns the seconds it took (throws on a failure).
using Transfer = std::function<double()>;

// Ours on a connected channel; the first download is checked against the checksum.
Transfer Ours(const TransferGroup& group, RealFtpServer& server, const Download& download) {
    std::shared_ptr<FTPNetChannelImpl> channel = ConnectChannel(server.Url(), server.ChannelProperties());
    if (group.put) {
        auto put = [channel, &server, download] {
            std::ifstream source(download.localPath, std::ios::binary);
            channel->PutData(source, Kavri::URI(kPutPath), false, nullptr, false);
            ExpectStored(server);
        };
        put();
        return [put] { return SecondsOf(put); };
    }
    ChecksumSink checked;
    std::ostream checkedSink(&checked);
    channel->GetData(Kavri::URI(kGetPath), checkedSink, nullptr, false);
    Expect(checked.Sum().Count() == kSize && checked.Sum().Value() == download.checksum, "the download differs");
    return [channel] {
        CountingSink counted;
        std::ostream sink(&counted);
        const double seconds = SecondsOf([&] { channel->GetData(Kavri::URI(kGetPath), sink, nullptr, false); });
        Expect(counted.Count() == kSize, "received " + std::to_string(counted.Count()) + " bytes");
        return seconds;
    };
}

// The curl program moving the file twice in one command: the second transfer's time_total.
Transfer CurlTool(const TransferGroup& group, RealFtpServer& server, const Download& download) {
    const std::string url = server.Url(group.put ? kPutPath : kGetPath);
    const std::string once = group.put ? "-T " + download.localPath + " " + url + " " : "-o /dev/null " + url + " ";
    const std::string arguments = group.link->CurlArguments(server) + once + once + "-w '%{time_total} %{size_" +
                                  (group.put ? "upload" : "download") + "}\\n'";
    return [arguments, group, &server] {
        std::string output;
        Expect(RunCurlTool(arguments, [&](const char* data, size_t size) { output.append(data, size); }),
               "curl failed");
        std::istringstream lines(output);
        double seconds = 0;
        double bytes = 0;
        for (int transfer = 0; transfer < 2; ++transfer) lines >> seconds >> bytes;
        Expect(lines && bytes == static_cast<double>(kSize), "curl moved " + std::to_string(bytes) + " bytes");
        if (group.put) ExpectStored(server);
        return seconds;
    };
}

// A bare libcurl handle, reused; the first download is checked against the checksum.
Transfer Libcurl(const TransferGroup& group, RealFtpServer& server, const Download& download) {
    auto client = std::make_shared<BareLibcurlClient>();
    const std::string url = server.Url(group.put ? kPutPath : kGetPath);
    std::function<void()> transfer;
    if (group.put) {
        transfer = [client, url, &server, download] {
            std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(download.localPath.c_str(), "rb"), &std::fclose);
            Expect(file != nullptr, "cannot open " + download.localPath);
            const CURLcode rc =
                client->Put(url, [&](char* data, size_t size) { return std::fread(data, 1, size, file.get()); });
            Expect(rc == CURLE_OK, curl_easy_strerror(rc));
            ExpectStored(server);
        };
    } else {
        Checksum checked;
        const CURLcode rc = client->Get(url, [&](const char* data, size_t size) { checked.Add(data, size); });
        Expect(rc == CURLE_OK, curl_easy_strerror(rc));
        Expect(checked.Count() == kSize && checked.Value() == download.checksum, "the download differs");
        transfer = [client, url] {
            std::uint64_t received = 0;
            const CURLcode rc = client->Get(url, [&](const char*, size_t size) { received += size; });
            Expect(rc == CURLE_OK, curl_easy_strerror(rc));
            Expect(received == kSize, "received " + std::to_string(received) + " bytes");
        };
    }
    transfer();
    return [transfer] { return SecondsOf(transfer); };
}

// The floor: logged in on bare sockets.
Transfer Floor(const TransferGroup& group, RealFtpServer& server, const Download& download) {
    auto client = std::make_shared<RawFtpClient>(server.Port(), server.User(), server.Password());
    std::function<void()> transfer = [client, group, &server, download] {
        const std::uint64_t moved =
            group.put ? client->Store(kPutPath, download.localPath) : client->Retrieve(kGetPath);
        Expect(moved == kSize, "moved " + std::to_string(moved) + " bytes");
        if (group.put) ExpectStored(server);
    };
    transfer();
    return [transfer] { return SecondsOf(transfer); };
}

// What a subject measured: the median of its transfers' times, without its stalls.
struct Measured {
    double seconds = 0;
    int stalled = 0;          // runs left out as stalls
    long peakGrowthKiB = -1;  // ours only
};

SharedRounds<Measured>& Results() {
    static SharedRounds<Measured> results;
    return results;
}

std::vector<Measured> MeasureInRounds(const TransferGroup& group, RealFtpServer& server, const Download& download) {
    const long peakBefore = PeakResidentKiB();
    std::vector<Transfer> transfers;
    for (const std::string subject : group.subjects) {
        const auto make = subject == "wirnaftp"    ? &Ours
                          : subject == "curl-tool" ? &CurlTool
                          : subject == "libcurl"   ? &Libcurl
                                                   : &Floor;
        transfers.push_back(make(group, server, download));
    }
    std::vector<Measured> measured;
    for (const RoundsMedian& median : MedianSecondsInRounds(transfers, group.rounds))
        measured.push_back({median.seconds, median.stalled});
    measured.front().peakGrowthKiB = PeakResidentKiB() - peakBefore;
    return measured;
}

void Measure(benchmark::State& state, const TransferGroup& group, size_t subject) {
    RealFtpServer* server = group.link->Server(state);
    if (!server) return;
    const std::optional<Download> download = PrepareDownload(state, *server);
    if (!download) return;
    const std::optional<Measured> measured = Results().For(group.name, subject, [&](std::vector<Measured>& all) {
        return SkipOnFailure(state, [&] { all = MeasureInRounds(group, *server, *download); });
    });
    if (!measured) return;
    for (auto _ : state) state.SetIterationTime(measured->seconds);
    state.counters[kUnits] = static_cast<double>(kSize);
    if (measured->peakGrowthKiB >= 0) state.counters[kPeakGrowthKiB] = static_cast<double>(measured->peakGrowthKiB);
    if (measured->stalled > 0) state.counters[kStalledRuns] = measured->stalled;
}

[[maybe_unused]] const bool registered = [] {
    for (const TransferGroup& group : kGroups) {
        DescribeGroup(group.name, Figure::MebibytesPerSecond, "byte", group.goal);
        for (size_t subject = 0; subject < group.subjects.size(); ++subject) {
            RegisterManuallyTimed(group.name, group.subjects[subject],
                                  [&group, subject](benchmark::State& state) { Measure(state, group, subject); })
                ->Iterations(1);
        }
    }
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
