// The delay link: every round trip through it takes at least twice its delay, and the bytes of the control
// and of the passive data connections arrive intact and in order, in both directions.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/DelayLink.h"
#include "support/FakeFtpServer.h"
#include "support/Loopback.h"

namespace KavriWirna {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A client socket connected to `port`, whose reads and writes give up after 10 s instead of hanging a faulty test.
class Client {
public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const sockaddr_in address = LoopbackAddress(port);
        const timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    bool Send(const std::string& bytes) const {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t put = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) return false;
            sent += static_cast<size_t>(put);
        }
        return true;
    }
    void EndSending() const { ::shutdown(fd_, SHUT_WR); }
    // Up to `size` bytes, fewer when the stream ends or a read times out.
    std::string Receive(size_t size) const {
        std::string got;
        char block[1 << 16];
        while (got.size() < size) {
            const ssize_t read = ::recv(fd_, block, std::min(sizeof block, size - got.size()), 0);
            if (read <= 0) break;
            got.append(block, static_cast<size_t>(read));
        }
        return got;
    }
    // One line, "\r\n" included; what came when the stream ended or a read timed out.
    std::string ReceiveLine() const {
        std::string line;
        for (char c; line.empty() || line.back() != '\n';) {
            if (::recv(fd_, &c, 1, 0) != 1) break;
            line += c;
        }
        return line;
    }

private:
    int fd_;
    bool connected_ = false;
};

// Accepts one connection on an ephemeral port and sends back everything it receives, until the client ends.
class EchoServer {
public:
    EchoServer() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = LoopbackAddress(0);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            char block[1 << 16];
            for (ssize_t got; fd >= 0 && (got = ::recv(fd, block, sizeof block, 0)) > 0;)
                if (::send(fd, block, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
            if (fd >= 0) ::close(fd);
        });
    }
    ~EchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    int Port() const { return port_; }

private:
    int listener_;
    int port_ = 0;
    std::thread thread_;
};

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

TEST(DelayLinkTest, EveryRoundTripTakesAtLeastTwiceTheDelay) {
    FakeFtpServer server;
    DelayLink link(server.Port(), 20ms);
    const Clock::time_point connected = Clock::now();
    Client client(link.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.ReceiveLine().substr(0, 4), "220 ");
    EXPECT_GE(Clock::now() - connected, link.OneWay()) << "the greeting travels one way";
    for (int trip = 0; trip < 3; ++trip) {
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(client.Send("NOOP\r\n"));
        EXPECT_EQ(client.ReceiveLine().substr(0, 4), "200 ");
        EXPECT_GE(Clock::now() - sent, link.RoundTrip()) << "round trip " << trip;
    }
    EXPECT_EQ(link.ControlConnections(), 1u);
}

// 16 MiB of random bytes to an echo server and back, with lines on the way that begin like passive replies
// (which the link holds until their line ends) but announce no port: nothing may be lost, added or reordered.
TEST(DelayLinkTest, ControlBytesArriveIntactAndInOrderBothWays) {
    EchoServer echo;
    DelayLink link(echo.Port(), 1ms);
    std::string payload = RandomBytes(16 << 20, 7);
    const char* lookalikes[] = {"\n227 Entering Passive Mode (1,2,3", "\n229 Extended (|||", "\n22", "\n227 ", "\n2"};
    for (size_t at = 1000, i = 0; at < payload.size(); at += 100003, ++i) payload.insert(at, lookalikes[i % 5]);
    Client client(link.Port());
    ASSERT_TRUE(client.Connected());
    std::thread sender([&] {
        client.Send(payload);
        client.EndSending();
    });
    const std::string returned = client.Receive(payload.size() + 1);
    sender.join();
    ASSERT_EQ(returned.size(), payload.size());
    EXPECT_TRUE(returned == payload) << "the bytes came back changed";
}

// A channel connected through the link: an upload and a download of several MiB on passive data connections
// that the link relays, announced by EPSV, and by PASV where the server refuses EPSV.
TEST(DelayLinkTest, PassiveDataConnectionsGoThroughTheLinkIntact) {
    struct Case {
        const char* name;
        bool refuseEpsv;
    };
    for (const Case& test : {Case{"EPSV", false}, Case{"PASV", true}}) {
        SCOPED_TRACE(test.name);
        FakeFtpServer server;
        if (test.refuseEpsv) server.OnCommand("EPSV", Response::Reply("500 EPSV not understood"));
        const std::string download = RandomBytes(6 << 20, 11);
        server.AddFile("/down.bin", download);
        DelayLink link(server.Port(), 2ms);
        FTPNetChannelImpl channel;
        ConnectWithoutClockProbe(channel, link.Url(server.Url("/")));

        const std::string upload = RandomBytes(5 << 20, 13);
        std::istringstream source(upload);
        channel.PutData(source, Kavri::URI("/up.bin"), false, nullptr, false);
        std::ostringstream sink;
        channel.GetData(Kavri::URI("/down.bin"), sink, nullptr, false);

        EXPECT_TRUE(server.ReadFile("/up.bin") == upload) << "the upload arrived changed";
        EXPECT_TRUE(sink.str() == download) << "the download arrived changed";
        EXPECT_EQ(link.DataConnections(), 2u);
        EXPECT_EQ(link.ControlConnections(), 1u);
        channel.CloseConnection(nullptr, false);
    }
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
