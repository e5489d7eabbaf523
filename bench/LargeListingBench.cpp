// A listing of 100,000 entries on vsftpd: GetDirListing, which parses every line into an entry, against the
// curl program and a bare libcurl handle that only receive the listing text and count its lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Comparison.h"
#include "Peers.h"
#include "ServerFixtures.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace bench {
namespace {

constexpr int kEntries = 100000;
constexpr const char* kDirectory = "/list100k/";
constexpr int kIterations = 3;

// vsftpd with the directory of empty files made once.
test::RealFtpServer* PrepareDirectory(benchmark::State& state) {
    static bool made = false;
    test::RealFtpServer* server = VsftpdOrSkip(state);
    if (!server || made) return server;
    server->MakeDir(std::string(kDirectory).substr(1));
    const std::string directory = server->RootDir() + kDirectory;
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "entry-%06d.dat", i);
        const int fd = ::open((directory + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.SkipWithError(("cannot create " + directory + name).c_str());
            return nullptr;
        }
        ::close(fd);
    }
    made = true;
    return server;
}

// Counts the line ends of listing text as it arrives.
struct LineCounter {
    long lines = 0;
    void operator()(const char* data, size_t size) {
        for (const char* end = data + size; (data = static_cast<const char*>(std::memchr(data, '\n', end - data)));
             ++data)
            ++lines;
    }
};

void CheckCount(benchmark::State& state, long count) {
    if (count != kEntries) state.SkipWithError(("listed " + std::to_string(count) + " entries").c_str());
}

void CountListings(benchmark::State& state) { state.counters[kUnits] = static_cast<double>(state.iterations()); }

void ListOurs(benchmark::State& state) {
    test::RealFtpServer* server = PrepareDirectory(state);
    if (!server) return;
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (!SkipOnFailure(state, [&] { channel = ConnectChannel(server->Url()); })) return;
    for (auto _ : state) {
        std::vector<DirEntry> entries;
        if (!SkipOnFailure(state, [&] { channel->GetDirListing(Kavri::URI(kDirectory), entries, 1, nullptr, false); }))
            return;
        CheckCount(state, static_cast<long>(entries.size()));
    }
    CountListings(state);
}

void ListCurlTool(benchmark::State& state) {
    test::RealFtpServer* server = PrepareDirectory(state);
    if (!server) return;
    for (auto _ : state) {
        LineCounter counter;
        if (!RunCurlTool(server->Url(kDirectory), std::ref(counter))) state.SkipWithError("curl failed");
        CheckCount(state, counter.lines);
    }
    CountListings(state);
}

void ListLibcurl(benchmark::State& state) {
    test::RealFtpServer* server = PrepareDirectory(state);
    if (!server) return;
    BareLibcurlClient client;
    for (auto _ : state) {
        LineCounter counter;
        const CURLcode rc = client.Get(server->Url(kDirectory), std::ref(counter));
        if (rc != CURLE_OK) state.SkipWithError(curl_easy_strerror(rc));
        CheckCount(state, counter.lines);
    }
    CountListings(state);
}

[[maybe_unused]] const bool registered = [] {
    DescribeGroup("listing.100k", Figure::MillisecondsPerUnit, "listing", {"curl-tool", 0.9});
    Register("listing.100k", "wirnaftp", ListOurs)->Iterations(kIterations);
    Register("listing.100k", "curl-tool", ListCurlTool)->Iterations(kIterations);
    Register("listing.100k", "libcurl", ListLibcurl)->Iterations(kIterations);
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
