#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/FakeFtpServer.h"
#include "support/RecordingListener.h"

namespace KavriWirna {
namespace {

using test::ErrorOf;
using test::FakeFtpServer;
using test::RecordingListener;
using test::Response;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Keeps what is written and lets a test wait until a given amount has arrived.
class WaitableSink : public std::streambuf {
public:
    bool WaitForSize(size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return content_.size() >= size; });
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        content_.append(data, static_cast<size_t>(size));
        changed_.notify_all();
        return size;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string content_;
};

class ConnectionReuseTest : public ::testing::Test, protected test::FakeServerChannel {
protected:
    void SetUp() override {
        server.AddDirectory("/sub");
        server.AddFile("/sub/a.txt", "0123456789");
        channel->SetProperties({{"DirListUTC", "false"}}, nullptr, false);
    }

    // Every status line is one dialogue line of printable text, and none shows the password.
    static void ExpectCleanTrace(const std::vector<std::string>& lines) {
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_TRUE(line.rfind(" < ", 0) == 0 || line.rfind(" > ", 0) == 0) << line;
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) << line;
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        }
    }

    // The commands of one connection, from its login on.
    void ExpectLoggedIn(size_t connection) {
        const std::vector<std::string> sent = server.ConnectionCommands(connection);
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0], "USER user");
        EXPECT_EQ(sent[1], "PASS secret");
    }
};

// The connect's last reply comes with an extra line in the same packet: libcurl keeps it unread and would
// hand it to the next request out of a buffer it has freed.
TEST_F(ConnectionReuseTest, AReplyLeftUnreadByTheConnectIsNeverReadAndTheNextRequestLogsInAfresh) {
    server.OnCommand("PWD", Response::Normal(), 1);
    server.OnCommand("PWD", Response::Reply("257 \"/\" is cwd\r\n200 extra"), 1);
    RecordingListener listener;
    channel->OpenConnection(Kavri::URI(server.Url("/")), &listener, false);

    bool isDirectory = false;
    channel->IsDirectory(Kavri::URI("sub"), isDirectory, &listener, false);
    EXPECT_TRUE(isDirectory);
    ASSERT_EQ(server.ConnectionCount(), 2u);
    EXPECT_FALSE(Contains(server.ConnectionCommands(0), "CWD /sub")) << "nothing more on the stale connection";
    ExpectLoggedIn(1);
    EXPECT_TRUE(Contains(server.ConnectionCommands(1), "CWD /sub"));
    EXPECT_TRUE(server.WaitForClosedConnections(1)) << "the stale connection is closed";

    channel.reset();
    EXPECT_TRUE(server.WaitForCommand("QUIT"));
    EXPECT_TRUE(Contains(server.ConnectionCommands(1), "QUIT"));
    ExpectCleanTrace(listener.StatusLines());
}

// An extra line inside the connect, read before the next command went out: every later reply could be
// taken for the wrong command, so the connect fails rather than stand on replies that were not its own.
TEST_F(ConnectionReuseTest, AReplyAnsweringNoCommandFailsTheRequestAndDropsTheConnection) {
    server.OnCommand("PWD", Response::Reply("257 \"/\" is cwd\r\n200 extra"), 1);
    RecordingListener listener;
    EXPECT_EQ(ErrorOf([&] { channel->OpenConnection(Kavri::URI(server.Url("/")), &listener, false); }),
              Error::ConnectionFailed);
    EXPECT_EQ(server.ConnectionCommands(0), (std::vector<std::string>{"USER user", "PASS secret", "PWD"}));
    EXPECT_TRUE(server.WaitForClosedConnections(1));

    channel->OpenConnection(Kavri::URI(server.Url("/")), &listener, false);
    bool isDirectory = false;
    channel->IsDirectory(Kavri::URI("sub"), isDirectory, &listener, false);
    EXPECT_TRUE(isDirectory);
    ExpectCleanTrace(listener.StatusLines());
}

// The server sent the whole file but never its final reply: a cancel leaves libcurl waiting for it on the
// control connection, which a later request must not inherit.
TEST_F(ConnectionReuseTest, TheRequestAfterACancelStartsOnANewConnection) {
    channel->SetProperties({{"OpTOut", "5"}}, nullptr, false);
    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    server.OnCommand("RETR", Response::StallFinalReply(), 1);
    WaitableSink received;
    std::ostream sink(&received);
    RecordingListener listener;
    channel->GetData(Kavri::URI("sub/a.txt"), sink, &listener, true);
    ASSERT_TRUE(received.WaitForSize(10));
    channel->Cancel();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    EXPECT_EQ(ErrorOf([&] { channel->ThrowLastError(); }), Error::Cancelled);

    long long size = 0;
    channel->GetFileSize(Kavri::URI("sub/a.txt"), size, nullptr, false);
    EXPECT_EQ(size, 10);
    ASSERT_EQ(server.ConnectionCount(), 2u);
    ExpectLoggedIn(1);
    EXPECT_TRUE(Contains(server.ConnectionCommands(1), "SIZE a.txt"));
}

// The channel's last operation left libcurl in another directory, so the QUIT comes after a reply that
// the deleted channel's callbacks must still let through.
TEST_F(ConnectionReuseTest, DeletingAConnectedChannelSaysQuit) {
    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    std::vector<DirEntry> entries;
    channel->GetDirListing(Kavri::URI("sub/"), entries, 1, nullptr, false);
    channel.reset();
    EXPECT_TRUE(server.WaitForCommand("QUIT"));
}

}  // namespace
}  // namespace KavriWirna
