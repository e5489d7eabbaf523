/*
 * Starts the shared servers when a benchmark first asks for them and holds them in function-local
 * statics until StopServers. The lookups for real servers return the running server, or start it,
 * or skip the benchmark; a failed start is remembered with its reason, so later benchmarks are
 * skipped without another attempt. The other helpers connect channels, turn exceptions into
 * skipped benchmarks and fill a large directory straight on the server's disk.
 */
#include "ServerFixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <curl/curl.h>

#include <map>

#include "support/FakeFtpServer.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace bench {

namespace {

using test::FakeFtpServer;
using test::RealFtpServer;

// One server of each kind, and why a kind could not start.
std::map<RealFtpServer::Kind, std::unique_ptr<RealFtpServer>>& RealServers() {
    static std::map<RealFtpServer::Kind, std::unique_ptr<RealFtpServer>> servers;
    return servers;
}
std::map<RealFtpServer::Kind, std::string>& RealServerFailures() {
    static std::map<RealFtpServer::Kind, std::string> failures;
    return failures;
}
std::unique_ptr<RealFtpServer>& TlsSlot() {
    static std::unique_ptr<RealFtpServer> server;
    return server;
}
std::unique_ptr<FakeFtpServer>& FakeSlot() {
    static std::unique_ptr<FakeFtpServer> server;
    return server;
}

}  // namespace

RealFtpServer* RealServerOrSkip(benchmark::State& state, RealFtpServer::Kind kind) {
    // Indexing adds a null entry for a new kind. Null with no recorded failure means that no start
    // has been tried yet.
    std::unique_ptr<RealFtpServer>& server = RealServers()[kind];
    std::map<RealFtpServer::Kind, std::string>& failures = RealServerFailures();
    if (!server && !failures.count(kind)) {
        const std::string unavailable = RealFtpServer::Unavailable(kind);
        if (!unavailable.empty()) {
            failures[kind] = unavailable;
        } else {
            try {
                server = std::make_unique<RealFtpServer>(kind);
                // PutFile gets a path without the leading slash, "/bench/sub/" becoming
                // "bench/sub/file.bin", while the fake server is given the absolute path.
                for (const char* directory : kSmallFileDirectories)
                    server->PutFile(std::string(directory).substr(1) + kSmallFileName, kSmallFileContent);
            } catch (const std::exception& failure) {
                failures[kind] = std::string(RealFtpServer::Name(kind)) + " did not start: " + failure.what();
            }
        }
    }
    if (!server) state.SkipWithError(failures[kind].c_str());
    return server.get();
}

RealFtpServer* VsftpdOrSkip(benchmark::State& state) { return RealServerOrSkip(state, RealFtpServer::Kind::Vsftpd); }

RealFtpServer* VsftpdTlsOrSkip(benchmark::State& state) {
    // Has a slot of its own because RealServers holds one server per kind, and the Vsftpd entry
    // there is the one without TLS.
    std::unique_ptr<RealFtpServer>& server = TlsSlot();
    static std::string failure;
    if (!server && failure.empty()) {
        failure = RealFtpServer::Unavailable(RealFtpServer::Kind::Vsftpd, RealFtpServer::Tls::Explicit);
        if (failure.empty()) {
            try {
                server = std::make_unique<RealFtpServer>(RealFtpServer::Kind::Vsftpd,
                                                         RealFtpServer::Options{{}, RealFtpServer::Tls::Explicit});
                server->MakeDir("bench");
            } catch (const std::exception& error) {
                failure = std::string("vsftpd with TLS did not start: ") + error.what();
            }
        }
    }
    if (!server) state.SkipWithError(failure.c_str());
    return server.get();
}

FakeFtpServer& FakeServer() {
    std::unique_ptr<FakeFtpServer>& server = FakeSlot();
    if (!server) {
        server = std::make_unique<FakeFtpServer>();
        for (const char* directory : kSmallFileDirectories)
            server->AddFile(std::string(directory) + kSmallFileName, kSmallFileContent);
    }
    return *server;
}

// Pointers and references handed out earlier dangle after this. It must come after the last
// benchmark also because flags such as the one in PrepareLargeDirectory would outlive the files
// they stand for.
void StopServers() {
    RealServers().clear();
    TlsSlot().reset();
    FakeSlot().reset();
}

std::unique_ptr<FTPNetChannelImpl> ConnectChannel(const std::string& url, const PropertyList& properties) {
    auto channel = std::make_unique<FTPNetChannelImpl>();
    // Both sets of properties go in before OpenConnection so that the connect and login already
    // run with them. If the connect throws, the unique_ptr frees the channel.
    channel->SetProperties({{"DirListUTC", "false"}}, nullptr, false);
    channel->SetProperties(properties, nullptr, false);
    channel->OpenConnection(Kavri::URI(url), nullptr, false);
    return channel;
}

// A WirnaException is reported by its three codes, in the form "error 5, libcurl result 9, reply
// 550", and a std::exception by its text. The caller must return on false, since skipping does not
// leave the caller's function.
bool SkipOnFailure(benchmark::State& state, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const WirnaException& failure) {
        state.SkipWithError(("error " + std::to_string(failure.code) + ", libcurl result " +
                             std::to_string(failure.protocolErrorCode) + ", reply " + std::to_string(failure.replyCode))
                                .c_str());
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
    return false;
}

bool FillWithEmptyFiles(benchmark::State& state, test::RealFtpServer& server, const std::string& directory, int count) {
    server.MakeDir(directory.substr(1));
    // `directory` needs both its slashes: the first joins it to the root, the last separates it
    // from the file name. A count of 100,000 gives entry-000000.dat to entry-099999.dat.
    const std::string path = server.RootDir() + directory;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "entry-%06d.dat", i);
        // Without O_EXCL a file left by an earlier, incomplete fill is accepted, so the fill can
        // be repeated. The process umask applies to 0644, and LargePermissions needs exactly that
        // mode: a umask of 022 keeps it, 077 would give 0600.
        const int fd = ::open((path + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.SkipWithError(("cannot create " + path + name).c_str());
            return false;
        }
        ::close(fd);
    }
    return true;
}

}  // namespace bench
}  // namespace KavriWirna
