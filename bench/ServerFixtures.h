// The servers the server benchmarks share (one of each real kind, one fake server), started on first use and stopped
// once the run is over, and channels connected to them. Main thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "channel/FTPNetChannelImpl.h"

#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace test {
class FakeFtpServer;
}  // namespace test

namespace bench {

// The server of this kind, started on first use (with the small operations' tree); null (and the benchmark
// skipped with the reason) when it cannot run here.
test::RealFtpServer* RealServerOrSkip(benchmark::State& state, test::RealFtpServer::Kind kind);
// The same for a kind with a TLS mode (one server per setup).
test::RealFtpServer* RealServerOrSkip(benchmark::State& state, test::ServerSetup setup);
// vsftpd, the server of the transfer, operation and large-listing benchmarks.
test::RealFtpServer* VsftpdOrSkip(benchmark::State& state);
// A second vsftpd that requires explicit TLS (certificate verified against its CaFile), for FTPS transfers.
test::RealFtpServer* VsftpdTlsOrSkip(benchmark::State& state);
// The fake server, which records every command; it holds the tree the small operations use.
test::FakeFtpServer& FakeServer();
// Stops what was started. Called once, after the last benchmark.
void StopServers();

// The tree both servers hold for the small operations: a file two directories down, and two more three
// directories down in different branches, for calls that must change directories every time.
constexpr const char* kSmallFileDirectories[] = {"/bench/sub/", "/bench/a/b/c/", "/bench/x/y/z/"};
constexpr const char* kSmallFileName = "file.bin";
constexpr const char* kSmallFileContent = "0123456789";

// Makes the directory `directory` (absolute on the server, ending in "/") holding `count` empty files
// named entry-000000.dat on, once per run and server; false (and the benchmark skipped) when a file
// cannot be made.
bool FillWithEmptyFiles(benchmark::State& state, test::RealFtpServer& server, const std::string& directory, int count);
// A channel logged in to `url`, with the connect's clock probe off so that setting up costs one login, and
// `properties` (e.g. a TLS server's) set before the connect.
std::unique_ptr<FTPNetChannelImpl> ConnectChannel(const std::string& url, const PropertyList& properties = {});
// Runs `body`; a failure it throws (a WirnaException or a std::exception) skips the benchmark with its
// description. Returns false then.
bool SkipOnFailure(benchmark::State& state, const std::function<void()>& body);

}  // namespace bench
}  // namespace KavriWirna
