#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/FakeFtpServer.h"
#include "support/Loopback.h"
#include "support/RecordingListener.h"
#include "support/ErrorCode.h"

namespace KavriWirna {
namespace {

using test::FakeFtpServer;
using test::RecordingListener;
using test::Response;

using test::ErrorOf;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ConnectTest : public ::testing::Test, protected test::FakeServerChannel {
protected:
    void SetUp() override {
        server.SetLoginDirectory("/home/user");
        server.AddDirectory("/home/user/pub");
        // No probe file: these tests look at the connect itself.
        channel->SetProperties({{"DirListUTC", "false"}}, nullptr, false);
    }

    std::string CurrentLocation() {
        std::string text;
        channel->GetCurrentLocation(text);
        return text;
    }
    std::string CwdPath() {
        Kavri::URI directory;
        channel->GetCWD(directory, nullptr, false);
        return directory.GetPath();
    }
};

TEST_F(ConnectTest, WithoutPathSettlesTheLoginDirectoryFromPwd) {
    channel->OpenConnection(Kavri::URI(server.Url("")), nullptr, false);
    EXPECT_EQ(CwdPath(), "/home/user/");
    const std::vector<std::string> sent = server.Commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "PWD"), 2) << "libcurl's own and ours";
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("CWD", 0) == 0; }), 0);
}

TEST_F(ConnectTest, WithPathEntersItRelativeToTheLoginDirectory) {
    channel->OpenConnection(Kavri::URI(server.Url("/pub?q=1#frag")), nullptr, false);
    const std::vector<std::string> sent = server.Commands();
    EXPECT_EQ(sent, (std::vector<std::string>{"USER user", "PASS secret", "PWD", "FEAT", "CWD pub/", "PWD"}))
        << "libcurl's PWD reports the login directory; one PWD after the CWD, none before it";
    EXPECT_EQ(CwdPath(), "/home/user/pub/");

    const std::string location = CurrentLocation();
    EXPECT_EQ(location.find("user:"), std::string::npos) << location;
    EXPECT_EQ(location.find("secret"), std::string::npos) << location;
    EXPECT_EQ(location.find("q=1"), std::string::npos) << location;
    EXPECT_EQ(location.find("frag"), std::string::npos) << location;
    EXPECT_NE(location.find("/home/user/pub/"), std::string::npos) << location;
}

TEST_F(ConnectTest, RefusalsAreSortedAndLeaveTheChannelUnconnected) {
    // Nothing listens on a port that was just released.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = test::LoopbackAddress(0);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);
    const std::string unreachable = "ftp://user:secret@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    const std::string wrongPassword = server.Url("/");
    server.SetCredentials("user", "other");
    struct Case {
        std::string url;
        int code;
    } cases[] = {
        {wrongPassword, Error::LoginRefused},
        {unreachable, Error::ConnectionFailed},
        {"sftp://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/", Error::InvalidArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(c.url), nullptr, false); }), c.code) << c.url;
        EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/"), nullptr, false); }), Error::NotConnected) << c.url;
    }
    EXPECT_EQ(server.ConnectionCount(), 1u) << "only the wrong password reached the server";
}

TEST_F(ConnectTest, RequiredTlsThatTheServerRefusesEndsTheConnectBeforeTheLogin) {
    channel->SetProperties({{"FTPS", "explicit"}}, nullptr, false);
    try {
        channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
        ADD_FAILURE() << "connected in clear";
    } catch (const WirnaException& e) {
        EXPECT_EQ(e.code, Error::ConnectionFailed);
        EXPECT_EQ(e.protocolErrorCode, CURLE_USE_SSL_FAILED);
        EXPECT_EQ(e.protocolErrorText, "TLS: the server refuses AUTH TLS");
    }
    EXPECT_TRUE(server.WaitForClosedConnections(1));
    const std::vector<std::string> sent = server.Commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "AUTH TLS");
    for (const std::string& command : sent) {
        EXPECT_NE(command.rfind("USER", 0), 0u) << command;
        EXPECT_NE(command.rfind("PASS", 0), 0u) << command;
    }
    EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/"), nullptr, false); }), Error::NotConnected);

    // "try" goes on in clear with such a server.
    channel->SetProperties({{"FTPS", "try"}}, nullptr, false);
    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    EXPECT_TRUE(Contains(server.Commands(), "USER user"));
}

// A mistyped security setting never connects in clear: it is not listed, and the channel sends nothing
// until the host sets an accepted value.
TEST_F(ConnectTest, ARefusedSecuritySettingIsNeverListedAndBlocksTheConnectUntilAnAcceptedOne) {
    const struct {
        const char* name;
        const char* refused;
        const char* accepted;
    } cases[] = {{"FTPS", "EXPLICIT", "off"},      {"FTPS", "yes", "off"},     {"FTPS", "required", "off"},
                 {"TLSVerify", "yes", "true"},     {"TLSCAFile", "/no/such/ca.pem", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.refused);
        channel = std::make_unique<FTPNetChannelImpl>();
        channel->SetProperties({{"DirListUTC", "false"}}, nullptr, false);
        const size_t connections = server.ConnectionCount();
        EXPECT_EQ(ErrorOf([&] { channel->SetProperties({{c.name, c.refused}}, nullptr, false); }),
                  Error::InvalidArgument);
        PropertyList properties;
        channel->GetProperties(properties, nullptr, false);
        for (const auto& property : properties) EXPECT_NE(property.first, c.name);
        EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false); }),
                  Error::InvalidArgument);
        EXPECT_EQ(server.ConnectionCount(), connections) << "nothing reached the server";

        channel->SetProperties({{c.name, c.accepted}}, nullptr, false);
        EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false); }), -1);
        channel->CloseConnection(nullptr, false);
    }
}

// The TLS settings outlast a close, so a reconnect asks for TLS again; a refused one still blocks after it.
TEST_F(ConnectTest, CloseKeepsTheTlsSettingsSoAReconnectAsksForTlsAgain) {
    channel->SetProperties({{"FTPS", "try"}, {"TLSVerify", "false"}, {"TLSCAFile", "/dev/null"}, {"OpTOut", "77"}},
                           nullptr, false);
    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    channel->CloseConnection(nullptr, false);
    PropertyList properties;
    channel->GetProperties(properties, nullptr, false);
    for (const auto& kept : PropertyList{{"FTPS", "try"}, {"TLSVerify", "false"}, {"TLSCAFile", "/dev/null"}, {"OpTOut", "300"}})
        EXPECT_TRUE(std::find(properties.begin(), properties.end(), kept) != properties.end()) << kept.first;

    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    ASSERT_EQ(server.ConnectionCount(), 2u);
    const std::vector<std::string> second = server.ConnectionCommands(1);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front(), "AUTH TLS") << "the reconnect asks for TLS before the login";

    EXPECT_EQ(ErrorOf([&] { channel->SetProperties({{"FTPS", "Explicit"}}, nullptr, false); }), Error::InvalidArgument);
    channel->CloseConnection(nullptr, false);
    EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false); }),
              Error::InvalidArgument);
    EXPECT_EQ(server.ConnectionCount(), 2u);
}

// After AUTH TLS was accepted, a failure says what failed: the protection of the data connections
// refused, or a data connection that comes in clear text although "PROT P" was accepted.
TEST_F(ConnectTest, TlsFailuresAfterAuthTlsSayWhatFailed) {
    server.EnableTls();
    server.AddFile("/home/user/pub/a.txt", "a");
    const PropertyList tls = {{"FTPS", "explicit"}, {"TLSVerify", "false"}};
    channel->SetProperties(tls, nullptr, false);
    server.OnCommand("PROT", Response::Reply("536 Protection level not supported."), 1);
    const std::optional<WirnaException> refused =
        test::Thrown([&] { channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false); });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, Error::ConnectionFailed);
    EXPECT_EQ(refused->protocolErrorText, "TLS: the server refuses protection of the data connection (PROT P)");
    EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/"), nullptr, false); }), Error::NotConnected);

    channel->SetProperties(tls, nullptr, false);
    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    const std::function<void()> calls[] = {
        [&] {
            std::vector<DirEntry> entries;
            channel->GetDirListing(Kavri::URI("pub/"), entries, 1, nullptr, false);
        },
        [&] {
            std::ostringstream sink;
            channel->GetData(Kavri::URI("pub/a.txt"), sink, nullptr, false);
        },
    };
    for (const auto& call : calls) {
        const std::optional<WirnaException> clear = test::Thrown(call);
        ASSERT_TRUE(clear.has_value());
        EXPECT_EQ(clear->code, Error::ConnectionFailed) << clear->protocolErrorCode;
        EXPECT_EQ(clear->protocolErrorText, "TLS: handshake on the data connection failed") << clear->protocolErrorCode;
    }
    // The replies of the failed transfer were never read: each call logs in afresh.
    const std::vector<std::string> sent = server.Commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "AUTH TLS"), 3);
}

TEST_F(ConnectTest, ARefusedStartDirectoryIsSortedThenQuitEndsTheConnection) {
    server.OnCommand("CWD", "pub/", Response::Reply("550 Permission denied."));
    server.AddDirectory("/home/user/odd");
    server.OnCommand("CWD", "odd/", Response::Reply("440 Odd."));
    const struct {
        std::string path;
        int code;
        std::vector<std::string> sorting;  // the commands after the login's PWD
    } cases[] = {
        {"/missing",
         Error::NotFound,
         {"FEAT", "CWD missing/", "CWD /home/user/missing/", "CWD /home/user", "RNFR missing", "QUIT"}},
        {"/pub", Error::AccessDenied, {"FEAT", "CWD pub/", "CWD /home/user/pub/", "QUIT"}},
        // Sorted whatever the reply, one below the refusals too.
        {"/odd", Error::AccessDenied, {"FEAT", "CWD odd/", "CWD /home/user/odd/", "QUIT"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(server.Url(c.path)), nullptr, false); }), c.code)
            << c.path;
        std::vector<std::string> sent = server.ConnectionCommands(i);
        sent.erase(sent.begin(), std::find(sent.begin(), sent.end(), "PWD") + 1);
        EXPECT_EQ(sent, c.sorting) << c.path;
        EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/"), nullptr, false); }), Error::NotConnected) << c.path;
    }
}

// A CR, LF or NUL in any part of the location is refused as given, before anything reaches the server:
// in the start directory ".." would otherwise remove the segment from the checked path while the
// connect's "CWD" sent it as it stands ("CWD a", "DELE victim", "NOOP x/../").
TEST_F(ConnectTest, LineBreaksInTheLocationAreRefusedBeforeAnythingIsSent) {
    server.AddFile("/home/user/victim", "keep");
    const std::string authority = "@127.0.0.1:" + std::to_string(server.Port());
    const std::pair<const char*, std::string> cases[] = {
        {"start directory with commands behind '..'",
         "ftp://user:secret" + authority + "/a%0D%0ADELE%20victim%0D%0ANOOP%20x/../"},
        {"start directory with a NUL", "ftp://user:secret" + authority + "/pub%00/"},
        {"user name with a line break", "ftp://us%0D%0ADELE%20victim:secret" + authority + "/"},
        {"password with a LF", "ftp://user:se%0Acret" + authority + "/"},
        {"password with a NUL", "ftp://user:se%00cret" + authority + "/"},
        // libcurl refuses any control character in a URL's user name or password.
        {"password with a TAB", "ftp://user:se%09cret" + authority + "/"},
        {"user name with an ESC", "ftp://us%1Ber:secret" + authority + "/"},
    };
    for (const auto& [what, url] : cases) {
        EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(url), nullptr, false); }), Error::InvalidName)
            << what;
        EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/"), nullptr, false); }), Error::NotConnected) << what;
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_TRUE(server.Exists("/home/user/victim"));
    channel->OpenConnection(Kavri::URI(server.Url("/pub/")), nullptr, false);
    EXPECT_EQ(CwdPath(), "/home/user/pub/") << "the channel connects afterwards";
}

TEST_F(ConnectTest, SecondConnectFailsAndLeavesTheConnectionAlone) {
    channel->OpenConnection(Kavri::URI(server.Url("/pub")), nullptr, false);
    EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false); }),
              Error::AlreadyConnected);
    EXPECT_EQ(CwdPath(), "/home/user/pub/");
}

TEST_F(ConnectTest, CloseSaysQuitResetsPropertiesAndASecondCloseDoesNothing) {
    channel->SetProperties({{"OpTOut", "77"}, {"Custom", "x"}}, nullptr, false);
    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    channel->CloseConnection(nullptr, false);
    EXPECT_TRUE(server.WaitForCommand("QUIT"));
    PropertyList properties, fresh;
    channel->GetProperties(properties, nullptr, false);
    FTPNetChannelImpl().GetProperties(fresh, nullptr, false);
    EXPECT_EQ(properties, fresh) << "as a new channel's";

    const size_t commands = server.Commands().size();
    channel->CloseConnection(nullptr, false);
    EXPECT_EQ(server.Commands().size(), commands);
    EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/"), nullptr, false); }), Error::NotConnected);
}

TEST_F(ConnectTest, TraceShowsTheDialogueButNeverThePassword) {
    server.SetCredentials("user", "p@ss:w/rd%");
    RecordingListener listener;
    channel->OpenConnection(Kavri::URI(server.Url("/pub")), &listener, false);
    const std::vector<std::string> lines = listener.StatusLines();
    EXPECT_TRUE(Contains(lines, " > USER user"));
    EXPECT_TRUE(Contains(lines, " > PASS"));
    EXPECT_TRUE(Contains(lines, " > CWD pub/"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind(" < 230", 0) == 0; }));
    for (const std::string& line : lines) EXPECT_EQ(line.find("p@ss"), std::string::npos) << line;
    EXPECT_TRUE(Contains(server.Commands(), "PASS p@ss:w/rd%")) << "the encoded URL carries the password intact";

    std::string operation, source, target;
    channel->DescribeRequest(operation, source, target);
    EXPECT_EQ(source.find("p@ss"), std::string::npos);
}

// The control connection stays alive through gateways that drop idle connections during a long
// transfer: TCP keep-alive probes after a minute of silence, then every minute.
TEST_F(ConnectTest, TheControlConnectionHasTcpKeepAlive) {
    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    int controlSockets = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != server.Port())
            continue;
        ++controlSockets;
        const auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
            return value;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 60);
    }
    EXPECT_EQ(controlSockets, 1);
}

// With implicit TLS the client speaks first and the silent server never answers its handshake. The
// cancel is seen as soon as the worker looks (well before libcurl's own waits of 10 s and more end).
TEST_F(ConnectTest, CancelEndsAConnectToAServerThatNeverGreets) {
    server.OnGreeting(Response::Stall());
    for (const std::string scheme : {"ftp", "ftps"}) {
        SCOPED_TRACE(scheme);
        const std::string url = scheme + server.Url("/").substr(3);
        RecordingListener listener;
        channel->OpenConnection(Kavri::URI(url), &listener, true);
        ASSERT_TRUE(listener.WaitForStarts());
        ASSERT_TRUE(server.WaitForConnections(scheme == "ftp" ? 1 : 2));
        channel->Cancel();
        ASSERT_TRUE(listener.WaitForFinalEvents(1, std::chrono::seconds(5)));
        EXPECT_EQ(listener.Events().back(), RequestFailed);
        EXPECT_EQ(ErrorOf([&] { channel->ThrowLastError(); }), Error::Cancelled);
        EXPECT_EQ(ErrorOf([&] { channel->ChDir(Kavri::URI("/"), nullptr, false); }), Error::NotConnected);
    }
}

// libcurl 7.88 takes the reply to its own PWD, and the library refuses the name (23) and says QUIT; newer
// libcurl refuses the reply itself and the connect drops the connection (4).
TEST_F(ConnectTest, APwdReplyWithALineBreakNeverReachesACommand) {
    server.OnCommand("PWD", Response::Reply("257 \"/home/user/x\rDELE y\" is current"));
    const int code = ErrorOf([&] { channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false); });
    EXPECT_THAT(code, ::testing::AnyOf(Error::InvalidName, Error::ConnectionFailed));
    if (code == Error::InvalidName) {
        EXPECT_TRUE(server.WaitForCommand("QUIT"));
    } else {
        EXPECT_TRUE(server.WaitForClosedConnections(1));
    }
    for (const std::string& command : server.Commands()) EXPECT_EQ(command.find("DELE"), std::string::npos);
}

}  // namespace
}  // namespace KavriWirna
