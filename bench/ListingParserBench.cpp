// Listing parser: the line splitter and the directory entry parser over a generated listing, against a scan
// that only finds the line ends of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Comparison.h"
#include "listing/FTPDirEntryParser.h"
#include "listing/ListingLineSplitter.h"

namespace KavriWirna {
namespace bench {
namespace {

constexpr int kLines = 1000000;
// libcurl hands received data over in blocks of at most this size.
constexpr size_t kChunk = 16384;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Unix long-format lines: files of varied sizes, every tenth a directory, times of this year and older years.
std::string UnixLine(int i) {
    char line[160];
    const bool directory = i % 10 == 0;
    const char* month = kMonths[i % 12];
    const int day = 1 + i % 28;
    char when[16];
    if (i % 3 == 0)
        std::snprintf(when, sizeof when, " %d", 2000 + i % 24);
    else
        std::snprintf(when, sizeof when, "%02d:%02d", i % 24, i % 60);
    std::snprintf(line, sizeof line, "%s %3d ftpuser  ftpgroup %12lld %s %2d %5s %s-%07d%s\r\n",
                  directory ? "drwxr-xr-x" : "-rw-r--r--", 1 + i % 7, directory ? 4096LL : 37LL * i % 900000007,
                  month, day, when, directory ? "dir" : "file", i, directory ? "" : ".dat");
    return line;
}

std::string MsDosLine(int i) {
    char line[160];
    const int hour = 1 + i % 12;
    if (i % 10 == 0)
        std::snprintf(line, sizeof line, "%02d-%02d-%02d  %02d:%02d%s       <DIR>          dir-%07d\r\n", 1 + i % 12,
                      1 + i % 28, i % 100, hour, i % 60, i % 2 ? "AM" : "PM", i);
    else
        std::snprintf(line, sizeof line, "%02d-%02d-%02d  %02d:%02d%s  %16lld file-%07d.txt\r\n", 1 + i % 12,
                      1 + i % 28, i % 100, hour, i % 60, i % 2 ? "AM" : "PM", 37LL * i % 900000007, i);
    return line;
}

// Unix lines with CJK month, day and year tokens and a CJK name, as some servers list in their locale.
std::string CjkLine(int i) {
    char line[200];
    if (i % 2)
        std::snprintf(line, sizeof line, "-rw-r--r--  1 user group %lld %d\xe6\x9c\x88 %d %02d:%02d \xe6\x96\x87\xe4\xbb\xb6-%07d.txt\r\n",
                      37LL * i % 900000007, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i);
    else
        std::snprintf(line, sizeof line,
                      "-rw-r--r--  1 user group %lld %d\xe6\x9c\x88 %d\xe6\x97\xa5 %d\xe5\xb9\xb4 \xe6\x97\xa5\xe6\x9c\xac-%07d.txt\r\n",
                      37LL * i % 900000007, 1 + i % 12, 1 + i % 28, 2000 + i % 24, i);
    return line;
}

std::string Generate(std::string (*lineAt)(int)) {
    std::string text;
    text.reserve(static_cast<size_t>(kLines) * 80);
    for (int i = 0; i < kLines; ++i) text += lineAt(i);
    return text;
}

// A third each of Unix, MS-DOS and CJK-month lines, interleaved.
std::string MixedLine(int i) {
    switch (i % 3) {
        case 0:
            return UnixLine(i);
        case 1:
            return MsDosLine(i);
        default:
            return CjkLine(i);
    }
}

const std::string& UnixListing() {
    static const std::string text = Generate(UnixLine);
    return text;
}
const std::string& MixedListing() {
    static const std::string text = Generate(MixedLine);
    return text;
}

template <typename Consume>
void InChunks(const std::string& text, Consume consume) {
    for (size_t at = 0; at < text.size(); at += kChunk) consume(text.data() + at, std::min(kChunk, text.size() - at));
}

void CountUnits(benchmark::State& state, double lines) {
    state.counters[kUnits] = lines * static_cast<double>(state.iterations());
}

// What the listing operation does with each chunk: split it into lines and parse each into an entry.
void ParseListing(benchmark::State& state, const std::string& text) {
    FTPDirEntryParser parser;
    DirEntry entry;
    long recognised = 0;
    ListingLineSplitter splitter([&](const std::string& line) { recognised += parser.Parse(line.c_str(), entry); });
    for (auto _ : state) {
        recognised = 0;
        InChunks(text, [&](const char* data, size_t size) { splitter.Feed(data, size); });
        splitter.Finish();
        benchmark::DoNotOptimize(recognised);
    }
    if (recognised != kLines) {
        state.SkipWithError(("only " + std::to_string(recognised) + " lines recognised").c_str());
        return;
    }
    CountUnits(state, kLines);
}

// The splitter alone, handing each line to a handler that only counts it.
void SplitListing(benchmark::State& state, const std::string& text) {
    long lines = 0;
    ListingLineSplitter splitter([&](const std::string& line) { lines += !line.empty(); });
    for (auto _ : state) {
        lines = 0;
        InChunks(text, [&](const char* data, size_t size) { splitter.Feed(data, size); });
        splitter.Finish();
        benchmark::DoNotOptimize(lines);
    }
    CountUnits(state, kLines);
}

// The least any reader of the listing must do: find each line end.
void ScanLineEnds(benchmark::State& state, const std::string& text) {
    long lines = 0;
    for (auto _ : state) {
        lines = 0;
        InChunks(text, [&](const char* data, size_t size) {
            for (const char* end = data + size; (data = static_cast<const char*>(std::memchr(data, '\n', end - data)));
                 ++data)
                ++lines;
        });
        benchmark::DoNotOptimize(lines);
    }
    CountUnits(state, kLines);
}

void ParseUnix(benchmark::State& state) { ParseListing(state, UnixListing()); }
void SplitUnix(benchmark::State& state) { SplitListing(state, UnixListing()); }
void ScanUnix(benchmark::State& state) { ScanLineEnds(state, UnixListing()); }
void ParseMixed(benchmark::State& state) { ParseListing(state, MixedListing()); }
void SplitMixed(benchmark::State& state) { SplitListing(state, MixedListing()); }
void ScanMixed(benchmark::State& state) { ScanLineEnds(state, MixedListing()); }

[[maybe_unused]] const bool registered = [] {
    for (const char* group : {"listing.parse.unix", "listing.parse.mixed"})
        DescribeGroup(group, Figure::NanosecondsPerUnit, "line");
    Register("listing.parse.unix", "wirnaftp", ParseUnix)->MinTime(1.0);
    Register("listing.parse.unix", "splitter-only", SplitUnix)->MinTime(0.5);
    Register("listing.parse.unix", "line-end-scan", ScanUnix)->MinTime(0.5);
    Register("listing.parse.mixed", "wirnaftp", ParseMixed)->MinTime(1.0);
    Register("listing.parse.mixed", "splitter-only", SplitMixed)->MinTime(0.5);
    Register("listing.parse.mixed", "line-end-scan", ScanMixed)->MinTime(0.5);
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
