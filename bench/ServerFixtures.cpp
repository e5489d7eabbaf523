#include "ServerFixtures.h"

#include <curl/curl.h>

#include <optional>

#include "support/FakeFtpServer.h"
#include "support/RealFtpServer.h"
#include "support/SessionProbe.h"

namespace KavriWirna {
namespace bench {

namespace {

using test::FakeFtpServer;
using test::RealFtpServer;

std::unique_ptr<RealFtpServer>& VsftpdSlot() {
    static std::unique_ptr<RealFtpServer> server;
    return server;
}
std::unique_ptr<FakeFtpServer>& FakeSlot() {
    static std::unique_ptr<FakeFtpServer> server;
    return server;
}
std::optional<std::string>& VsftpdFailure() {
    static std::optional<std::string> failure;
    return failure;
}

}  // namespace

RealFtpServer* VsftpdOrSkip(benchmark::State& state) {
    std::unique_ptr<RealFtpServer>& server = VsftpdSlot();
    if (!server && !VsftpdFailure()) {
        const std::string unavailable = RealFtpServer::Unavailable(RealFtpServer::Kind::Vsftpd);
        if (!unavailable.empty()) {
            VsftpdFailure() = unavailable;
        } else {
            try {
                server = std::make_unique<RealFtpServer>(RealFtpServer::Kind::Vsftpd);
                for (const char* directory : kSmallFileDirectories)
                    server->PutFile(std::string(directory).substr(1) + kSmallFileName, kSmallFileContent);
            } catch (const std::exception& failure) {
                VsftpdFailure() = std::string("vsftpd did not start: ") + failure.what();
            }
        }
    }
    if (!server) state.SkipWithError(VsftpdFailure()->c_str());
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

void StopServers() {
    VsftpdSlot().reset();
    FakeSlot().reset();
}

std::unique_ptr<FTPNetChannelImpl> ConnectChannel(const std::string& url) {
    auto channel = std::make_unique<FTPNetChannelImpl>();
    channel->SetProperties({{"DirListUTC", "false"}}, nullptr, false);
    channel->OpenConnection(Kavri::URI(url), nullptr, false);
    return channel;
}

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

void UseSingleCwd(FTPNetChannelImpl& channel) {
    test::RunOnSession(channel, [](FTPNetChannelProcessor& session) {
        curl_easy_setopt(session.curlHandle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    });
}

}  // namespace bench
}  // namespace KavriWirna
