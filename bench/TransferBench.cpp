// Transfers of 1 GiB on vsftpd over loopback: GetData into a checksum sink and PutData from a generated
// stream, against the curl program and a bare libcurl handle moving the same bytes the same way; and the
// same over FTPS (explicit TLS, certificate verified) against the curl program with --ssl-reqd.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Comparison.h"
#include "Peers.h"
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
constexpr int kIterations = 2;

// The server's copy of the generated content, written once, and its checksum.
struct Download {
    RealFtpServer* server = nullptr;
    std::uint64_t checksum = 0;
};

// Clear text or TLS: which vsftpd, and what the curl program and a channel add for it.
struct Link {
    bool tls;
    RealFtpServer* Server(benchmark::State& state) const { return tls ? VsftpdTlsOrSkip(state) : VsftpdOrSkip(state); }
    std::string CurlArguments(const RealFtpServer& server) const {
        return tls ? "--ssl-reqd --cacert " + server.CaFile() + " " : std::string();
    }
};
constexpr Link kClear{false};
constexpr Link kTls{true};

Download PrepareDownload(benchmark::State& state, const Link& link = kClear) {
    static Download preparedFor[2];
    Download& prepared = preparedFor[link.tls ? 1 : 0];
    if (prepared.server) return prepared;
    RealFtpServer* server = link.Server(state);
    if (!server) return {};
    PatternSource source(kSize);
    std::ofstream file(server->RootDir() + kGetPath, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    Checksum sum;
    for (std::streamsize got; (got = source.sgetn(block.data(), static_cast<std::streamsize>(block.size()))) > 0;) {
        file.write(block.data(), got);
        sum.Add(block.data(), static_cast<size_t>(got));
    }
    file.close();
    if (!file) {
        state.SkipWithError("cannot write the file to download");
        return {};
    }
    prepared = {server, sum.Value()};
    return prepared;
}

void CountBytes(benchmark::State& state) {
    state.counters[kUnits] = static_cast<double>(kSize) * static_cast<double>(state.iterations());
}

void CheckDownload(benchmark::State& state, const Download& download, const Checksum& received) {
    if (received.Count() != kSize || received.Value() != download.checksum)
        state.SkipWithError(("received " + std::to_string(received.Count()) + " bytes, checksum differs").c_str());
}

// Upload checks: the stored file has the size sent (the content is the generator's, checked by the tests).
void CheckUpload(benchmark::State& state, RealFtpServer& server) {
    std::error_code error;
    const auto stored = std::filesystem::file_size(server.RootDir() + kPutPath, error);
    if (error || stored != kSize) state.SkipWithError(("stored " + std::to_string(stored) + " bytes").c_str());
}

// A generator as the peers' upload source: the same bytes PatternSource streams.
std::function<size_t(char*, size_t)> Generator(PatternSource& source) {
    return [&source](char* data, size_t size) {
        return static_cast<size_t>(source.sgetn(data, static_cast<std::streamsize>(size)));
    };
}

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void GetOurs(benchmark::State& state, const Link& link) {
    const Download download = PrepareDownload(state, link);
    if (!download.server) return;
    const long peakBefore = PeakResidentKiB();
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (!SkipOnFailure(state, [&] { channel = ConnectChannel(download.server->Url(), download.server->ChannelProperties()); }))
        return;
    for (auto _ : state) {
        ChecksumSink sinkBuffer;
        std::ostream sink(&sinkBuffer);
        if (!SkipOnFailure(state, [&] { channel->GetData(Kavri::URI(kGetPath), sink, nullptr, false); })) return;
        CheckDownload(state, download, sinkBuffer.Sum());
    }
    CountBytes(state);
    state.counters[kPeakGrowthKiB] = static_cast<double>(PeakResidentKiB() - peakBefore);
}

void GetCurlTool(benchmark::State& state, const Link& link) {
    const Download download = PrepareDownload(state, link);
    if (!download.server) return;
    const std::string arguments = link.CurlArguments(*download.server) + download.server->Url(kGetPath);
    for (auto _ : state) {
        Checksum sum;
        if (!RunCurlTool(arguments, [&](const char* data, size_t size) { sum.Add(data, size); }))
            state.SkipWithError("curl failed");
        CheckDownload(state, download, sum);
    }
    CountBytes(state);
}

void GetLibcurl(benchmark::State& state) {
    const Download download = PrepareDownload(state);
    if (!download.server) return;
    BareLibcurlClient client;
    for (auto _ : state) {
        Checksum sum;
        const CURLcode rc =
            client.Get(download.server->Url(kGetPath), [&](const char* data, size_t size) { sum.Add(data, size); });
        if (rc != CURLE_OK) state.SkipWithError(curl_easy_strerror(rc));
        CheckDownload(state, download, sum);
    }
    CountBytes(state);
}

void PutOurs(benchmark::State& state, const Link& link) {
    RealFtpServer* server = link.Server(state);
    if (!server) return;
    const long peakBefore = PeakResidentKiB();
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (!SkipOnFailure(state, [&] { channel = ConnectChannel(server->Url(), server->ChannelProperties()); })) return;
    for (auto _ : state) {
        PatternSource sourceBuffer(kSize);
        std::istream source(&sourceBuffer);
        if (!SkipOnFailure(state, [&] { channel->PutData(source, Kavri::URI(kPutPath), false, nullptr, false); }))
            return;
        CheckUpload(state, *server);
    }
    CountBytes(state);
    state.counters[kPeakGrowthKiB] = static_cast<double>(PeakResidentKiB() - peakBefore);
}

void PutCurlTool(benchmark::State& state, const Link& link) {
    RealFtpServer* server = link.Server(state);
    if (!server) return;
    for (auto _ : state) {
        PatternSource source(kSize);
        if (!RunCurlToolFeeding(link.CurlArguments(*server) + "-T - " + server->Url(kPutPath), Generator(source)))
            state.SkipWithError("curl failed");
        CheckUpload(state, *server);
    }
    CountBytes(state);
}

void PutLibcurl(benchmark::State& state) {
    RealFtpServer* server = VsftpdOrSkip(state);
    if (!server) return;
    BareLibcurlClient client;
    for (auto _ : state) {
        PatternSource source(kSize);
        const CURLcode rc = client.Put(server->Url(kPutPath), Generator(source));
        if (rc != CURLE_OK) state.SkipWithError(curl_easy_strerror(rc));
        CheckUpload(state, *server);
    }
    CountBytes(state);
}

// The benchmark of `run` over `link`.
auto Over(void (*run)(benchmark::State&, const Link&), const Link& link) {
    return [run, &link](benchmark::State& state) { run(state, link); };
}

[[maybe_unused]] const bool registered = [] {
    DescribeGroup("transfer.get.1GiB", Figure::MebibytesPerSecond, "byte", {"curl-tool", 1.25});
    DescribeGroup("transfer.put.1GiB", Figure::MebibytesPerSecond, "byte", {"curl-tool", 1.33});
    Register("transfer.get.1GiB", "wirnaftp", Over(GetOurs, kClear))->Iterations(kIterations);
    Register("transfer.get.1GiB", "curl-tool", Over(GetCurlTool, kClear))->Iterations(kIterations);
    Register("transfer.get.1GiB", "libcurl", GetLibcurl)->Iterations(kIterations);
    Register("transfer.put.1GiB", "wirnaftp", Over(PutOurs, kClear))->Iterations(kIterations);
    Register("transfer.put.1GiB", "curl-tool", Over(PutCurlTool, kClear))->Iterations(kIterations);
    Register("transfer.put.1GiB", "libcurl", PutLibcurl)->Iterations(kIterations);
    DescribeGroup("transfer.get.1GiB.ftps", Figure::MebibytesPerSecond, "byte");
    DescribeGroup("transfer.put.1GiB.ftps", Figure::MebibytesPerSecond, "byte");
    Register("transfer.get.1GiB.ftps", "wirnaftp", Over(GetOurs, kTls))->Iterations(kIterations);
    Register("transfer.get.1GiB.ftps", "curl-tool", Over(GetCurlTool, kTls))->Iterations(kIterations);
    Register("transfer.put.1GiB.ftps", "wirnaftp", Over(PutOurs, kTls))->Iterations(kIterations);
    Register("transfer.put.1GiB.ftps", "curl-tool", Over(PutCurlTool, kTls))->Iterations(kIterations);
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
