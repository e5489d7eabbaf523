/*
 * Opens, inspects and closes a channel against real FTP servers, once per server setup. SetUp
 * starts a fresh server for each test and gives the channel its properties before the first
 * connect; the tests then open a URL and check the current directory, the reported location, the
 * dialogue lines a listener records and the codes of refused connects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "WirnaFTP/WirnaFTP.h"
#include "support/RealFtpServer.h"
#include "support/RecordingListener.h"
#include "support/ErrorCode.h"

namespace KavriWirna {
namespace {

using test::RealFtpServer;
using test::RecordingListener;

using test::ErrorOf;

class RealConnectTest : public ::testing::TestWithParam<test::ServerSetup> {
protected:
    void SetUp() override {
        WIRNAFTP_REQUIRE_REAL_FTP_SERVER(GetParam().kind, GetParam().tls);
        // A password with the characters that break a printed URL.
        server = std::make_unique<RealFtpServer>(GetParam().kind, RealFtpServer::Options{"p@ss:w/rd%1", GetParam().tls});
        channel->SetProperties(server->ChannelProperties(), nullptr, false);
        server->MakeDir("pub/docs");
        channel->SetProperties({{"DirListUTC", "false"}}, nullptr, false);
    }
    std::string CwdPath() {
        Kavri::URI directory;
        channel->GetCWD(directory, nullptr, false);
        return directory.GetPath();
    }

    // Declared before the channel, so it is destroyed after it: the server still exists while the
    // channel's destructor works.
    std::unique_ptr<RealFtpServer> server;
    std::unique_ptr<NetChannel> channel{createNetChannel()};
};

TEST_P(RealConnectTest, EntersTheStartDirectoryAndClosesWithQuit) {
    RecordingListener listener;
    channel->OpenConnection(Kavri::URI(server->Url("/pub/docs")), &listener, false);
    EXPECT_EQ(CwdPath(), "/pub/docs/");
    std::string location;
    channel->GetCurrentLocation(location);
    EXPECT_EQ(location.find("p@ss"), std::string::npos) << location;
    EXPECT_NE(location.find("/pub/docs/"), std::string::npos) << location;
    for (const std::string& line : listener.StatusLines()) EXPECT_EQ(line.find("p@ss"), std::string::npos) << line;

    channel->CloseConnection(&listener, false);
    // rfind from position 0 can match only at the start, so a result of 0 means the last line
    // begins with the reply 221, FTP's goodbye to QUIT.
    EXPECT_EQ(listener.StatusLines().back().rfind(" < 221", 0), 0u) << listener.StatusLines().back();
    // Closing a closed channel must pass without an exception.
    channel->CloseConnection(nullptr, false);
}

TEST_P(RealConnectTest, RefusesAWrongPasswordAndAMissingStartDirectory) {
    if (!RealFtpServer::DelaysFailedLogins(GetParam().kind)) {
        EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(server->UrlWithPassword("wrong")), nullptr, false); }),
                  Error::LoginRefused);
    }
    EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(server->Url("/missing")), nullptr, false); }),
              Error::NotFound);
    // The login was accepted before the directory failed, yet the channel must not stay half open.
    // The same object can then connect again.
    EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/"), nullptr, false); }), Error::NotConnected);
    channel->OpenConnection(Kavri::URI(server->Url("/")), nullptr, false);
    EXPECT_EQ(CwdPath(), "/");
}

INSTANTIATE_TEST_SUITE_P(Servers, RealConnectTest, ::testing::ValuesIn(test::AllServerSetups()),
                         [](const auto& info) { return test::SetupName(info.param); });

}  // namespace
}  // namespace KavriWirna
