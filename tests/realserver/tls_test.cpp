// TLS against the real servers: what the dialogue shows, the implicit scheme's rules, and each refusal
// (a certificate that fails verification, clear text against a server that requires TLS) as its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/RealFtpServer.h"
#include "support/RecordingListener.h"

namespace KavriWirna {
namespace {

using test::ErrorOf;
using test::RealFtpServer;
using test::RecordingListener;
using Kind = RealFtpServer::Kind;
using Tls = RealFtpServer::Tls;
using Certificate = RealFtpServer::Certificate;

// The failure of a connect, or nullopt when it connected.
std::optional<WirnaException> ConnectFailure(NetChannel& channel, const std::string& url) {
    return test::Thrown([&] { channel.OpenConnection(Kavri::URI(url), nullptr, false); });
}

// Matches the whole line, not a part of it: " > PASS" is found only if nothing follows the
// command.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RealTlsTest : public ::testing::TestWithParam<Kind> {
protected:
    // Checks the requirement alone; each test builds its own server, since the options differ.
    void SetUp() override { WIRNAFTP_REQUIRE_REAL_FTP_SERVER(GetParam(), Tls::Explicit); }
    std::unique_ptr<NetChannel> channel{createNetChannel()};
};

TEST_P(RealTlsTest, TheDialogueShowsAuthPbszAndProtButNoPassword) {
    RealFtpServer server(GetParam(), RealFtpServer::Options{"s3cret-pw", Tls::Explicit});
    // The properties must be in place before the connect, because the login already has to run
    // under TLS.
    channel->SetProperties(server.ChannelProperties(), nullptr, false);
    RecordingListener listener;
    channel->OpenConnection(Kavri::URI(server.Url("/")), &listener, false);
    const std::vector<std::string> lines = listener.StatusLines();
    // AUTH starts TLS on the control connection, PBSZ 0 has to precede PROT, and PROT P encrypts
    // the data connections. The loop checks that the lines are present, not their order. PASS must
    // stand bare, so the listener sees the login without its secret.
    for (const char* line : {" > AUTH TLS", " > PBSZ 0", " > PROT P", " > PASS"})
        EXPECT_TRUE(HasLine(lines, line)) << line;
    for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
    channel->CloseConnection(nullptr, false);
}

// The TLS settings outlast CloseConnection: the reconnect of the same channel is protected as the first
// connect was (a clear-text login would be refused by these servers).
TEST_P(RealTlsTest, AReconnectAfterCloseAsksForTlsAgain) {
    RealFtpServer server(GetParam(), RealFtpServer::Options{{}, Tls::Explicit});
    channel->SetProperties(server.ChannelProperties(), nullptr, false);
    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    channel->CloseConnection(nullptr, false);
    RecordingListener listener;
    channel->OpenConnection(Kavri::URI(server.Url("/")), &listener, false);
    const std::vector<std::string> lines = listener.StatusLines();
    for (const char* line : {" > AUTH TLS", " > PROT P"}) EXPECT_TRUE(HasLine(lines, line)) << line;
    channel->CloseConnection(nullptr, false);
}

// A server that requires TLS refuses a clear-text login, each in its own words.
TEST_P(RealTlsTest, AClearTextChannelIsRefusedByATlsOnlyServer) {
    // The channel keeps its defaults: without the server's ChannelProperties it tries to log in in
    // clear text.
    RealFtpServer server(GetParam(), RealFtpServer::Options{{}, Tls::Explicit});
    const std::optional<WirnaException> failure = ConnectFailure(*channel, server.Url("/"));
    // ASSERT rather than EXPECT, because the lines below read through the optional, which must
    // hold a value.
    ASSERT_TRUE(failure.has_value());
    // vsftpd answers USER with 530, proftpd with 550, pure-ftpd closes with 421 right after the greeting.
    const int expected = GetParam() == Kind::PureFtpd ? Error::ConnectionFailed : Error::LoginRefused;
    EXPECT_EQ(failure->code, expected) << failure->protocolErrorCode << " " << failure->replyCode;
}

// Without verification the data connections still resume the control connection's TLS session, as vsftpd
// and proftpd require: after an upload, and on a second control connection.
TEST_P(RealTlsTest, WithoutVerificationTheDataConnectionsResumeTheSession) {
    RealFtpServer server(GetParam(), RealFtpServer::Options{{}, Tls::Explicit});
    PropertyList properties = server.ChannelProperties();
    properties.push_back({"TLSVerify", "false"});
    for (const std::string name : {"first.txt", "second.txt"}) {
        SCOPED_TRACE(name);
        test::ConnectWithoutClockProbe(*channel, server.Url("/"), properties);
        std::istringstream source("content of " + name);
        channel->PutData(source, Kavri::URI(name), false, nullptr, false);
        std::ostringstream sink;
        channel->GetData(Kavri::URI(name), sink, nullptr, false);
        EXPECT_EQ(sink.str(), "content of " + name);
        std::vector<DirEntry> entries;
        channel->GetDirListing(Kavri::URI("."), entries, 0, nullptr, false);
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                [&](const DirEntry& entry) { return entry.uri.GetPath() == name; }));
        channel->CloseConnection(nullptr, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RealTlsTest, ::testing::Values(Kind::Vsftpd, Kind::PureFtpd, Kind::Proftpd),
                         [](const auto& info) { return std::string(RealFtpServer::Name(info.param)); });

TEST(RealTlsCertificateTest, EveryFailedVerificationIsCodeFourWithWhatFailed) {
    WIRNAFTP_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd, Tls::Explicit);
    struct Case {
        const char* name;
        Certificate certificate;
        bool otherCa;
        const char* verify;
        std::string text;  // empty: connects
    } cases[] = {
        {"a CA that signed nothing here", Certificate::Valid, true, "true", "TLS: certificate is not trusted"},
        {"another host name", Certificate::OtherHost, false, "true", "TLS: certificate is not for this host name"},
        {"expired", Certificate::Expired, false, "true", "TLS: certificate has expired"},
        {"expired, verification off", Certificate::Expired, false, "false", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server and a channel per case: the certificate is chosen when the server is built, and
        // no connection or property carries over.
        RealFtpServer server(Kind::Vsftpd, RealFtpServer::Options{{}, Tls::Explicit, c.certificate});
        std::unique_ptr<NetChannel> channel(createNetChannel());
        channel->SetProperties(server.ChannelProperties(), nullptr, false);
        // Applied after ChannelProperties, so this value wins over one of the same name set just
        // before.
        channel->SetProperties({{"TLSVerify", c.verify}}, nullptr, false);
        // The certificate itself stays valid here; pointing the channel to another CA makes trust
        // the check that fails.
        if (c.otherCa) channel->SetProperties({{"TLSCAFile", server.OtherCaFile()}}, nullptr, false);
        const std::optional<WirnaException> failure = ConnectFailure(*channel, server.Url("/"));
        if (c.text.empty()) {
            // The message is evaluated only when the expectation fails, and then failure holds a
            // value to read.
            EXPECT_FALSE(failure.has_value()) << failure->code << " " << failure->protocolErrorText;
            continue;
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, Error::ConnectionFailed);
        EXPECT_EQ(failure->protocolErrorText.rfind(c.text, 0), 0u) << failure->protocolErrorText;
        // A failed verification must leave the channel unconnected, not fallen back to clear text.
        EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/"), nullptr, false); }), Error::NotConnected);
    }
}

// After an "ftps" connect, later locations carry "ftps" or no scheme; "ftp" names another server.
TEST(RealTlsImplicitTest, LaterLocationsKeepTheScheme) {
    WIRNAFTP_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd, Tls::Implicit);
    RealFtpServer server(Kind::Vsftpd, RealFtpServer::Options{{}, Tls::Implicit});
    server.PutFile("a.txt", "abc");
    std::unique_ptr<NetChannel> channel(createNetChannel());
    test::ConnectWithoutClockProbe(*channel, server.Url("/"), server.ChannelProperties());
    long long size = -1;
    channel->GetFileSize(Kavri::URI(server.Url("/a.txt")), size, nullptr, false);
    EXPECT_EQ(size, 3);
    // Reset, so that the second answer cannot be the 3 left over from the first.
    size = -1;
    channel->GetFileSize(Kavri::URI("a.txt"), size, nullptr, false);
    EXPECT_EQ(size, 3);
    std::string clear = server.Url("/a.txt");
    clear.replace(0, 4, "ftp");
    EXPECT_EQ(ErrorOf([&] { channel->GetFileSize(Kavri::URI(clear), size, nullptr, false); }), Error::InvalidArgument);
}

}  // namespace
}  // namespace KavriWirna
