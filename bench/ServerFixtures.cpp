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

// One server of each kind and TLS mode, and why a setup could not start.
std::map<test::ServerSetup, std::unique_ptr<RealFtpServer>>& RealServers() {
    static std::map<test::ServerSetup, std::unique_ptr<RealFtpServer>> servers;
    return servers;
}
std::map<test::ServerSetup, std::string>& RealServerFailures() {
    static std::map<test::ServerSetup, std::string> failures;
    return failures;
}
std::unique_ptr<FakeFtpServer>& FakeSlot() {
    static std::unique_ptr<FakeFtpServer> server;
    return server;
}

}  // namespace

RealFtpServer* RealServerOrSkip(benchmark::State& state, test::ServerSetup setup) {
    std::unique_ptr<RealFtpServer>& server = RealServers()[setup];
    std::map<test::ServerSetup, std::string>& failures = RealServerFailures();
    if (!server && !failures.count(setup)) {
        const std::string unavailable = RealFtpServer::Unavailable(setup.kind, setup.tls);
        if (!unavailable.empty()) {
            failures[setup] = unavailable;
        } else {
            try {
                server = std::make_unique<RealFtpServer>(setup.kind, RealFtpServer::Options{{}, setup.tls});
                for (const char* directory : kSmallFileDirectories)
                    server->PutFile(std::string(directory).substr(1) + kSmallFileName, kSmallFileContent);
            } catch (const std::exception& failure) {
                failures[setup] = test::SetupName(setup) + " did not start: " + failure.what();
            }
        }
    }
    if (!server) state.SkipWithError(failures[setup].c_str());
    return server.get();
}

RealFtpServer* RealServerOrSkip(benchmark::State& state, RealFtpServer::Kind kind) {
    return RealServerOrSkip(state, {kind, RealFtpServer::Tls::Off});
}

RealFtpServer* VsftpdOrSkip(benchmark::State& state) { return RealServerOrSkip(state, RealFtpServer::Kind::Vsftpd); }

RealFtpServer* VsftpdTlsOrSkip(benchmark::State& state) {
    return RealServerOrSkip(state, {RealFtpServer::Kind::Vsftpd, RealFtpServer::Tls::Explicit});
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

void StopServers() {
    RealServers().clear();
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
