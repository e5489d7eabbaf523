#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "operations/CurlResults.h"
#include "operations/FTPOperation.h"
#include "session/FTPNetChannelProcessor.h"
#include "support/ConnectedChannel.h"
#include "support/FakeFtpServer.h"
#include "support/RecordingListener.h"
#include "support/SessionProbe.h"
#include "support/ErrorCode.h"

namespace KavriWirna {
namespace {

using test::FakeFtpServer;
using test::Response;
using test::RunOnSession;

// Exposes what the base builds and offers, for an operation that sends nothing.
class ProbeOperation : public FTPOperation {
public:
    ProbeOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, bool split = false)
        : FTPOperation(session, location, nullptr, split ? Target::Item : Target::Location) {}
    void Execute() override {}
    size_t Reply(const std::string& line) { return OnWorkingDirectoryReply(line.data(), 1, line.size()); }

    using FTPOperation::ApplyReportedDirectory;
    using FTPOperation::absolutePath;
    using FTPOperation::itemName;
    const std::string& url = options.url;
};

using test::ErrorOf;

class OperationBaseTest : public ::testing::Test, protected test::FakeServerChannel {
protected:
    void SetUp() override {
        server.SetLoginDirectory("/home/u");
        Connect();
    }
    std::string Root() const { return "ftp://user:secret@127.0.0.1:" + std::to_string(server.Port()); }
};

TEST_F(OperationBaseTest, ResolvesLocationsAgainstTheCurrentDirectory) {
    struct Case {
        std::string location;
        bool split;
        std::string absolutePath;
        std::string itemName;
        std::string urlPath;
    };
    const Case cases[] = {
        {Root() + "/dir/f", false, "/home/u/dir/f", "", "//home/u/dir/f"},
        {"/pub/f", false, "/pub/f", "", "//pub/f"},
        {"f", false, "/home/u/f", "", "//home/u/f"},
        {"ftp://127.0.0.1/x", false, "/home/u/x", "", "//home/u/x"},
        {"unknown://127.0.0.1/x", false, "/home/u/x", "", "//home/u/x"},
        {"/home/u/a.txt", true, "/home/u/", "a.txt", "//home/u/"},
        {"/", true, "/", "/", "//"},
        {"dir%20x/", false, "/home/u/dir x/", "", "//home/u/dir%20x/"},
    };
    RunOnSession(*channel, [&](FTPNetChannelProcessor& session) {
        for (const Case& c : cases) {
            ProbeOperation operation(session, Kavri::URI(c.location), c.split);
            EXPECT_EQ(operation.absolutePath, c.absolutePath) << c.location;
            EXPECT_EQ(operation.itemName, c.itemName) << c.location;
            EXPECT_EQ(operation.url, Root() + c.urlPath) << c.location;
        }
    });
}

TEST_F(OperationBaseTest, RefusesAnotherServerAndLineBreaksBeforeAnythingIsSent) {
    const size_t sent = server.Commands().size();
    struct Case {
        std::string location;
        int code;
    };
    const Case cases[] = {
        {"ftp://other:secret@127.0.0.1:" + std::to_string(server.Port()) + "/f", Error::InvalidArgument},
        {"ftp://user:secret@10.0.0.1:" + std::to_string(server.Port()) + "/f", Error::InvalidArgument},
        {"ftp://user:secret@127.0.0.1:1/f", Error::InvalidArgument},
        {"http://127.0.0.1/f", Error::InvalidArgument},
        {"/pub/a%0D%0ADELE b", Error::InvalidName},
        {"/pub/a%0Ab", Error::InvalidName},
        {"/pub/a%00b", Error::InvalidName},
    };
    RunOnSession(*channel, [&](FTPNetChannelProcessor& session) {
        for (const Case& c : cases) {
            EXPECT_EQ(ErrorOf([&] { ProbeOperation(session, Kavri::URI(c.location)); }), c.code) << c.location;
            EXPECT_EQ(session.CurrentOperation(), nullptr) << "a refused operation was never announced";
        }
    });
    EXPECT_EQ(server.Commands().size(), sent);
}

TEST(CurlResultsTest, EachPhaseSortsAResultItsOwnWay) {
    struct Case {
        CURLcode result;
        int lastReply;
        Phase phase;
        Course course;
        int code;
    };
    const Case cases[] = {
        // A refused data port is a failed data connection in transfers and listings, a bad reply elsewhere.
        {CURLE_FTP_PORT_FAILED, 500, Phase::Command, Course::Fail, Error::UnexpectedReply},
        {CURLE_FTP_PORT_FAILED, 500, Phase::Transfer, Course::AbortData, Error::TimedOut},
        {CURLE_FTP_PORT_FAILED, 500, Phase::Listing, Course::AbortData, Error::TimedOut},
        {CURLE_FTP_ACCEPT_TIMEOUT, 150, Phase::Listing, Course::AbortData, Error::TimedOut},
        // No connection after the server named its passive port: the data connection failed.
        {CURLE_COULDNT_CONNECT, 227, Phase::Transfer, Course::AbortData, Error::TimedOut},
        {CURLE_COULDNT_CONNECT, 229, Phase::Listing, Course::AbortData, Error::TimedOut},
        {CURLE_COULDNT_CONNECT, 0, Phase::Listing, Course::Fail, Error::ConnectionFailed},
        {CURLE_COULDNT_CONNECT, 0, Phase::Connect, Course::Drop, Error::ConnectionFailed},
        // The connect drops what never became usable, with its own codes.
        {CURLE_LOGIN_DENIED, 530, Phase::Connect, Course::Drop, Error::LoginRefused},
        {CURLE_LOGIN_DENIED, 530, Phase::Command, Course::Fail, Error::ConnectionFailed},
        {CURLE_OPERATION_TIMEDOUT, 421, Phase::Connect, Course::Drop, Error::ConnectionFailed},
        {CURLE_OPERATION_TIMEDOUT, 220, Phase::Connect, Course::Drop, Error::TimedOut},
        {CURLE_OPERATION_TIMEDOUT, 421, Phase::Command, Course::Fail, Error::TimedOut},
        {CURLE_RECV_ERROR, 0, Phase::Connect, Course::Drop, Error::ConnectionFailed},
        {CURLE_RECV_ERROR, 0, Phase::Command, Course::Fail, Error::TransferFailed},
        {CURLE_SSL_CONNECT_ERROR, 0, Phase::Connect, Course::Drop, Error::ConnectionFailed},
        {CURLE_COULDNT_RESOLVE_HOST, 0, Phase::Connect, Course::Fail, Error::HostNotFound},
        // Refusals: the directory not entered, a refused command, the start directory, transfers and listings.
        {CURLE_REMOTE_ACCESS_DENIED, 550, Phase::Command, Course::NotEntered, Error::AccessDenied},
        {CURLE_REMOTE_ACCESS_DENIED, 550, Phase::Connect, Course::Fail, Error::AccessDenied},
        {CURLE_REMOTE_ACCESS_DENIED, 550, Phase::Listing, Course::Refusal, Error::AccessDenied},
        {CURLE_QUOTE_ERROR, 550, Phase::Command, Course::Refusal, Error::UnexpectedReply},
        {CURLE_QUOTE_ERROR, 550, Phase::Connect, Course::Rule, Error::UnexpectedReply},
        {CURLE_FTP_COULDNT_RETR_FILE, 550, Phase::Listing, Course::Refusal, Error::TransferFailed},
        {CURLE_FTP_COULDNT_RETR_FILE, 550, Phase::Command, Course::Fail, Error::TransferFailed},
        {CURLE_UPLOAD_FAILED, 553, Phase::Transfer, Course::Refusal, Error::TransferFailed},
        // After the data moved, a failing final reply is a broken transfer, never a refusal.
        {CURLE_PARTIAL_FILE, 451, Phase::Transfer, Course::Fail, Error::TransferFailed},
        {CURLE_WRITE_ERROR, 0, Phase::Transfer, Course::Refusal, Error::Cancelled},
        {CURLE_OUT_OF_MEMORY, 0, Phase::Command, Course::Fail, Error::OutOfMemory},
        {CURLE_BAD_FUNCTION_ARGUMENT, 0, Phase::Command, Course::Fail, Error::InvalidArgument},
        // A result the table does not list.
        {CURLE_GOT_NOTHING, 0, Phase::Connect, Course::Fail, Error::ConnectionFailed},
        {CURLE_GOT_NOTHING, 0, Phase::Transfer, Course::Refusal, Error::ConnectionFailed},
    };
    for (const Case& c : cases) {
        const ResultOutcome outcome = OutcomeFor(c.result, c.lastReply, c.phase);
        const std::string where = std::string(curl_easy_strerror(c.result)) + " after " +
                                  std::to_string(c.lastReply) + " in phase " +
                                  std::to_string(static_cast<int>(c.phase));
        EXPECT_EQ(static_cast<int>(outcome.course), static_cast<int>(c.course)) << where;
        EXPECT_EQ(outcome.code, c.code) << where;
    }
    EXPECT_EQ(FailureDetailFor(CURLE_USE_SSL_FAILED, nullptr, false), "TLS: the server refuses AUTH TLS");
    EXPECT_EQ(FailureDetailFor(CURLE_PARTIAL_FILE, nullptr, false), "libcurl result code");
}

TEST_F(OperationBaseTest, WorkingDirectoryReplyMovesTheDirectoryOnlyWhenApplied) {
    struct Case {
        std::string reply;
        int code;  // -1: accepted
        std::string directory;
    };
    const Case cases[] = {
        {"257 \"/srv/data\" is the current directory\r\n", -1, "/srv/data/"},
        {"257 \"C:\\x\"\r\n", -1, "/C:/x/"},
        {"257 \"/a\"\"b\" quoted\r\n", -1, "/a/"},
        {"257 /plain/path\r\n", -1, "/plain/path/"},
        {"257\r\n", Error::UnexpectedReply, ""},
        {"257 \"/x\rDELE y\"\r\n", Error::InvalidName, ""},
    };
    for (const Case& c : cases) {
        RunOnSession(*channel, [&](FTPNetChannelProcessor& session) {
            ProbeOperation operation(session, Kavri::URI("/"));
            const int code = ErrorOf([&] {
                operation.Reply(c.reply);
                EXPECT_EQ(session.CurrentDirUri().GetPath(), "/home/u/") << "not before the operation succeeded";
                operation.ApplyReportedDirectory();
            });
            EXPECT_EQ(code, c.code) << c.reply;
            EXPECT_EQ(session.CurrentDirUri().GetPath(), c.code < 0 ? c.directory : "/home/u/") << c.reply;
            session.SetCurrentDirUri(Kavri::URI(Root() + "/home/u/"));
        });
    }
}

TEST_F(OperationBaseTest, RawCommandsInARowEachGetTheirOwnReplyOnOneConnection) {
    server.OnCommand("NOOP", Response::Reply("200 Fine"));
    server.OnCommand("FEAT", Response::Reply("211-Features:\r\n MDTM\r\n SIZE\r\n211 End"));
    int codes[4] = {};
    RunOnSession(*channel, [&](FTPNetChannelProcessor& session) {
        session.SendLiteral("NOOP", codes[0]);
        session.SendLiteral("CWD /missing", codes[1]);
        session.SendLiteral("FEAT", codes[2]);
        session.SendLiteral("NOOP", codes[3]);
    });
    EXPECT_EQ(codes[0], 200);
    EXPECT_EQ(codes[1], 550);
    EXPECT_EQ(codes[2], 211);
    EXPECT_EQ(codes[3], 200);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// A handler registered by an operation hears replies only while that operation is current: not those of
// a nested operation it runs (an existence query, a probe). The session's reply code follows all of them.
TEST_F(OperationBaseTest, RepliesReachAnOperationOnlyWhileItIsCurrent) {
    struct ListeningOperation : ProbeOperation, HeaderCallbackHandler {
        using ProbeOperation::ProbeOperation;
        size_t OnHeader(const char*, size_t size, size_t count) override {
            ++replies;
            return size * count;
        }
        int replies = 0;
    };
    RunOnSession(*channel, [&](FTPNetChannelProcessor& session) {
        ListeningOperation outer(session, Kavri::URI("/"));
        HandlerRegistration<HeaderCallbackHandler> registration(session.HeaderHandlers(), &outer);
        std::string nestedReply = "550 No such file\r\n";
        std::string ownReply = "250 Done\r\n";
        {
            ProbeOperation nested(session, Kavri::URI("/"));
            EXPECT_EQ(FTPNetChannelProcessor::CurlHeaderCallback(nestedReply.data(), 1, nestedReply.size(), &session),
                      nestedReply.size());
        }
        EXPECT_EQ(outer.replies, 0);
        EXPECT_EQ(session.LastReplyCode(), 550);
        FTPNetChannelProcessor::CurlHeaderCallback(ownReply.data(), 1, ownReply.size(), &session);
        EXPECT_EQ(outer.replies, 1);
        EXPECT_EQ(session.LastReplyCode(), 250);
    });
}

TEST_F(OperationBaseTest, ReplyCodeFollowsEveryReplyLine) {
    RunOnSession(*channel, [&](FTPNetChannelProcessor& session) {
        const std::pair<std::string, int> lines[] = {
            {"230-Welcome\r\n", 230}, {" to the server\r\n", 0}, {"230 Logged in\r\n", 230}};
        for (const auto& [line, code] : lines) {
            session.OnHeader(line.data(), 1, line.size());
            EXPECT_EQ(session.LastReplyCode(), code) << line;
        }
    });
}

TEST(ChannelShutdownTest, DeletingAConnectedChannelSaysQuitWithABoundedWait) {
    FakeFtpServer server;
    server.OnCommand("QUIT", Response::Stall());
    auto* channel = new FTPNetChannelImpl;
    test::ConnectWithoutClockProbe(*channel, server.Url("/"));
    delete channel;
    EXPECT_TRUE(server.WaitForCommand("QUIT"));
    EXPECT_TRUE(server.WaitForClosedConnections(1)) << "the worker gave up waiting for the reply";
}

TEST(ChannelShutdownTest, ClosingAfterACancelledTransferOpensNoConnectionJustToSayQuit) {
    FakeFtpServer server;
    server.AddFile("/big.bin", std::string(1 << 16, 'x'));
    server.OnCommand("RETR", Response::Stall());
    FTPNetChannelImpl channel;
    test::ConnectWithoutClockProbe(channel, server.Url("/"));
    test::RecordingListener listener;
    std::ostringstream sink;
    channel.GetData(Kavri::URI("/big.bin"), sink, &listener, true);
    ASSERT_TRUE(server.WaitForCommand("RETR"));
    channel.Cancel();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    server.ReleaseStalls();

    channel.CloseConnection(nullptr, false);
    EXPECT_EQ(server.ConnectionCount(), 1u);
    const std::vector<std::string> sent = server.Commands();
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "QUIT"), sent.end());
}

}  // namespace
}  // namespace KavriWirna
