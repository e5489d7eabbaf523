// A listing of 100,000 entries on vsftpd: GetDirListing, which parses every line into an entry, against the
// curl program and a bare libcurl handle that only receive the listing text and count its lines. And the
// time per entry of listings of 10,000 to 1,000,000 entries from the fake server, which should not grow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Comparison.h"
#include "Peers.h"
#include "Rounds.h"
#include "ServerFixtures.h"
#include "support/FakeFtpServer.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace bench {
namespace {

constexpr int kEntries = 100000;
constexpr const char* kDirectory = "/list100k/";

// vsftpd with the directory of empty files made once.
test::RealFtpServer* PrepareDirectory(benchmark::State& state) {
    static bool made = false;
    test::RealFtpServer* server = VsftpdOrSkip(state);
    if (!server || made) return server;
    if (!FillWithEmptyFiles(state, *server, kDirectory, kEntries)) return nullptr;
    made = true;
    return server;
}

// The listings of one benchmark, kept until its timing has ended: every listing is delivered into memory
// the process has not used before (as a host that keeps its listings sees it), and no timing includes the
// freeing of an earlier one. Freed and reused memory would make small listings look cheaper per entry.
class KeptListings {
public:
    explicit KeptListings(const benchmark::State& state) { listings_.reserve(state.max_iterations); }
    std::vector<DirEntry>& Next() { return listings_.emplace_back(); }

private:
    std::vector<std::vector<DirEntry>> listings_;
};

// Counts the line ends of listing text as it arrives.
struct LineCounter {
    long lines = 0;
    void operator()(const char* data, size_t size) {
        for (const char* end = data + size; (data = static_cast<const char*>(std::memchr(data, '\n', end - data)));
             ++data)
            ++lines;
    }
};

// A listing run in rounds: the subjects of listing.100k in the group's order, ours first.
const char* const kListingSubjects[] = {"wirnaftp", "curl-tool", "libcurl", "entries-alone"};
constexpr int kListingRounds = 5;

void ExpectEntries(long count) {
    if (count != kEntries) throw std::runtime_error("listed " + std::to_string(count) + " entries");
}

// Every subject's connection is up and has listed the directory once; then each run lists it again (the
// curl program: the second of two listings in one command, to /dev/null, its time_total). Our listings
// and the records alone are kept until the rounds are over.
std::vector<std::function<double()>> ListingRuns(test::RealFtpServer& server) {
    auto kept = std::make_shared<std::vector<std::vector<DirEntry>>>();
    kept->reserve(2 * kListingRounds + 1);

    std::shared_ptr<FTPNetChannelImpl> channel = ConnectChannel(server.Url());
    auto listOurs = [channel, kept] {
        std::vector<DirEntry>& entries = kept->emplace_back();
        channel->GetDirListing(Kavri::URI(kDirectory), entries, 1, nullptr, false);
        ExpectEntries(static_cast<long>(entries.size()));
    };
    listOurs();

    const std::string url = server.Url(kDirectory);
    const std::string twice =
        "-o /dev/null " + url + " -o /dev/null " + url + " -w '%{time_total} %{size_download}\\n'";
    auto listCurlTool = [twice] {
        std::string output;
        if (!RunCurlTool(twice, [&](const char* data, size_t size) { output.append(data, size); }))
            throw std::runtime_error("curl failed");
        double seconds[2] = {}, bytes[2] = {};
        if (std::sscanf(output.c_str(), "%lf %lf %lf %lf", &seconds[0], &bytes[0], &seconds[1], &bytes[1]) != 4 ||
            bytes[0] != bytes[1] || bytes[1] < kEntries)
            throw std::runtime_error("curl listed: " + output);
        return seconds[1];
    };

    auto client = std::make_shared<BareLibcurlClient>();
    auto listLibcurl = [client, url] {
        LineCounter counter;
        const CURLcode rc = client->Get(url, std::ref(counter));
        if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
        ExpectEntries(counter.lines);
    };
    listLibcurl();

    // The part of a listing's cost that the entry records alone make: the entries named as the listing
    // names them, built into a fresh vector, with neither network nor parsing.
    auto buildEntriesAlone = [kept] {
        std::vector<DirEntry>& entries = kept->emplace_back();
        entries.reserve(kEntries);
        char name[32];
        for (int i = 0; i < kEntries; ++i) {
            std::snprintf(name, sizeof name, "entry-%06d.dat", i);
            DirEntry& entry = entries.emplace_back();
            entry.uri.SetPath(std::string(name));
            entry.type = DirEntry::File;
        }
    };
    return {[listOurs] { return SecondsOf(listOurs); }, listCurlTool, [listLibcurl] { return SecondsOf(listLibcurl); },
            [buildEntriesAlone] { return SecondsOf(buildEntriesAlone); }};
}

SharedRounds<RoundsMedian>& ListingResults() {
    static SharedRounds<RoundsMedian> results;
    return results;
}

void MeasureListing(benchmark::State& state, size_t subject) {
    test::RealFtpServer* server = PrepareDirectory(state);
    if (!server) return;
    const std::optional<RoundsMedian> median =
        ListingResults().For("listing.100k", subject, [&](std::vector<RoundsMedian>& all) {
            return SkipOnFailure(state, [&] { all = MedianSecondsInRounds(ListingRuns(*server), kListingRounds); });
        });
    if (!median) return;
    for (auto _ : state) state.SetIterationTime(median->seconds);
    state.counters[kUnits] = 1;
    if (median->stalled > 0) state.counters[kStalledRuns] = median->stalled;
}

// The fake server's directory /scale<entries>/ with a Unix listing of that many files, made once.
std::string ScaleDirectory(long entries) {
    const std::string directory = "/scale" + std::to_string(entries) + "/";
    static std::vector<long> made;
    if (std::find(made.begin(), made.end(), entries) != made.end()) return directory;
    std::string text;
    text.reserve(static_cast<size_t>(entries) * 64);
    char line[96];
    for (long i = 0; i < entries; ++i) {
        std::snprintf(line, sizeof line, "-rw-r--r--    1 1000     1000         %6ld Dec 24 15:00 entry-%07ld.dat\r\n",
                      i % 100000, i);
        text += line;
    }
    FakeServer().AddDirectory(directory);
    FakeServer().SetListing(directory, std::move(text));
    made.push_back(entries);
    return directory;
}

// The process's resident memory in bytes.
double ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void ListScale(benchmark::State& state, long entries) {
    const std::string directory = ScaleDirectory(entries);
    std::unique_ptr<FTPNetChannelImpl> channel;
    if (!SkipOnFailure(state, [&] { channel = ConnectChannel(FakeServer().Url("/")); })) return;
    const double residentBefore = ResidentBytes();
    KeptListings kept(state);
    for (auto _ : state) {
        std::vector<DirEntry>& entriesListed = kept.Next();
        if (!SkipOnFailure(state, [&] { channel->GetDirListing(Kavri::URI(directory), entriesListed, 1, nullptr, false); }))
            return;
        if (static_cast<long>(entriesListed.size()) != entries)
            state.SkipWithError(("listed " + std::to_string(entriesListed.size()) + " entries").c_str());
    }
    state.counters[kUnits] = static_cast<double>(entries) * static_cast<double>(state.iterations());
    // What the kept listings hold, per entry: the records, their names and the vectors' spare room.
    state.counters[kHeldBytesPerEntry] = (ResidentBytes() - residentBefore) / state.counters[kUnits];
}

[[maybe_unused]] const bool registered = [] {
    // Ours at 1,000,000 entries first, so that the ratios compare it with the smaller listings.
    DescribeGroup("listing.per-entry", Figure::NanosecondsPerUnit, "entry", {"10k", 1 / 1.25});
    Register("listing.per-entry", "1M", [](benchmark::State& state) { ListScale(state, 1000000); })->Iterations(2);
    Register("listing.per-entry", "100k", [](benchmark::State& state) { ListScale(state, 100000); })->Iterations(6);
    Register("listing.per-entry", "10k", [](benchmark::State& state) { ListScale(state, 10000); })->Iterations(30);
    DescribeGroup("listing.100k", Figure::MillisecondsPerUnit, "listing", {"curl-tool", 0.9});
    for (size_t subject = 0; subject < std::size(kListingSubjects); ++subject) {
        RegisterManuallyTimed("listing.100k", kListingSubjects[subject],
                              [subject](benchmark::State& state) { MeasureListing(state, subject); })
            ->Iterations(1);
    }
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
