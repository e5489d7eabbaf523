// The benchmark suite's entry point: Google Benchmark's flags and console output, then the comparison table.
#include <benchmark/benchmark.h>

#include <iostream>

#include "Comparison.h"
#ifdef WIRNAFTP_BENCH_SERVERS
#include "ServerFixtures.h"
#endif

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    KavriWirna::bench::ComparisonReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef WIRNAFTP_BENCH_SERVERS
    KavriWirna::bench::StopServers();
#endif
    reporter.PrintComparison(std::cout);
    benchmark::Shutdown();
    return 0;
}
