// Resumed transfers ("Resume" on): where a download and an upload start, what goes on the wire, what a
// refusal or a mismatch leaves behind, and the progress figures of the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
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
using test::RecordingListener;
using test::Response;

// Each byte is the digit of its own offset, so a transfer that starts at the wrong place changes
// the text and not just the length.
const std::string kContent = "0123456789";

// The commands since `mark` that say where a transfer starts and what it does ("REST 0" is libcurl's own
// after a size query on a file's URL, which starts nothing).
std::vector<std::string> TransferCommands(const std::vector<std::string>& all, size_t mark) {
    std::vector<std::string> kept;
    // The verbs exclude each other, so a command is kept at most once, and the order on the wire
    // is preserved.
    for (size_t i = mark; i < all.size(); ++i)
        for (const char* verb : {"SIZE ", "REST ", "RETR ", "STOR ", "APPE "})
            if (all[i].rfind(verb, 0) == 0 && all[i] != "REST 0") kept.push_back(all[i]);
    return kept;
}

class ResumeTest : public ::testing::Test, protected test::FakeServerChannel {
protected:
    // Relative names such as "ten.bin" resolve to /home/user, which is why the tests store their
    // files there.
    void SetUp() override {
        server.SetLoginDirectory("/home/user");
        Connect({{"Resume", "on"}});
    }
    size_t Mark() const { return server.Commands().size(); }
    std::vector<std::string> SentSince(size_t mark) const { return TransferCommands(server.Commands(), mark); }
};

// The sink's write position is compared with the size that "SIZE" reports, here 10. At 4, "REST 4"
// is sent and "456789" completes the file; at 0 no "REST" is needed; at 10 nothing is left to
// retrieve; at 12 the sink cannot be a part of this file and the call ends in InvalidArgument.
TEST_F(ResumeTest, ADownloadContinuesAtTheSinkPositionOrRetrievesNothing) {
    server.AddFile("/home/user/ten.bin", kContent);
    const struct {
        const char* name;
        std::string partial;  // the sink's content, its position at the end
        const char* restReply;  // null: the server's own
        // The expected error code, with -1 for a call that succeeds.
        int code;
        std::vector<std::string> sent;
        std::string sinkAfter;
    } cases[] = {
        {"from the middle", "0123", nullptr, -1, {"SIZE ten.bin", "REST 4", "RETR ten.bin"}, kContent},
        {"from the start", "", nullptr, -1, {"SIZE ten.bin", "RETR ten.bin"}, kContent},
        {"complete already", kContent, nullptr, -1, {"SIZE ten.bin"}, kContent},
        {"past the end", kContent + "ab", nullptr, Error::InvalidArgument, {"SIZE ten.bin"}, kContent + "ab"},
        {"REST refused", "0123", "502 Command not implemented.", Error::NotSupported,
         {"SIZE ten.bin", "REST 4"}, "0123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.restReply) server.OnCommand("REST", Response::Reply(c.restReply), 1);
        // With ate the write position starts at the end of the partial content. Without it the
        // position would be 0, and the row would test a download from the start.
        std::ostringstream sink(c.partial, std::ios::ate);
        const size_t mark = Mark();
        EXPECT_EQ(ErrorOf([&] { channel->GetData(Kavri::URI("ten.bin"), sink, nullptr, false); }), c.code);
        EXPECT_EQ(SentSince(mark), c.sent);
        // Also checked after a failure: a refused resume must leave the sink's bytes as they were.
        EXPECT_EQ(sink.str(), c.sinkAfter);
    }
    // The last row ended in an error, so this download shows that the same connection is still
    // usable and that an empty sink receives the whole file.
    std::ostringstream fresh;
    channel->GetData(Kavri::URI("ten.bin"), fresh, nullptr, false);
    EXPECT_EQ(fresh.str(), kContent) << "the connection serves on";
}

// The source holds all ten bytes, and its read position says how many the server should already
// have. "APPE" is sent if "SIZE" reports exactly that number, and a second "SIZE" checks the
// result. In the grown row the scripted reply says 4 while six bytes are stored: the append makes
// 12 bytes where 10 belong, and the call ends in TransferFailed with the file left that way.
// Position 0 is an ordinary "STOR" that replaces "old" without asking for the size.
TEST_F(ResumeTest, AnUploadAppendsOnlyWhereTheServersFileEndsAtTheSourcePosition) {
    const struct {
        const char* name;
        std::optional<std::string> stored;  // the server's file before; nullopt: none
        std::streamoff position;
        int code;
        std::vector<std::string> verbs;  // of the commands sent, each naming the file
        std::optional<std::string> storedAfter;
    } cases[] = {
        {"after the server's bytes", "0123", 4, -1, {"SIZE", "APPE", "SIZE"}, kContent},
        // Another writer grew the file after the size check: the append stands at the wrong offset.
        {"grown after the check", "0123xx", 4, Error::TransferFailed, {"SIZE", "APPE", "SIZE"}, "0123xx456789"},
        {"the server's file shorter", "012", 4, Error::InvalidArgument, {"SIZE"}, "012"},
        {"the server's file longer", "01234", 4, Error::InvalidArgument, {"SIZE"}, "01234"},
        {"no file on the server", std::nullopt, 4, Error::NotFound, {"SIZE"}, std::nullopt},
        {"complete already", kContent, 10, -1, {"SIZE"}, kContent},
        {"from the start", "old", 0, -1, {"STOR"}, kContent},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one server, so each gets a file name of its own and cannot meet what an
        // earlier row stored.
        const std::string name = "up" + std::to_string(++index) + ".bin";
        if (c.stored) server.AddFile("/home/user/" + name, *c.stored);
        // Chosen by the expected code, which one row alone has. A second row expecting
        // TransferFailed would get this reply too.
        if (c.code == Error::TransferFailed) server.OnCommand("SIZE", Response::Reply("213 4"), 1);
        std::istringstream source(kContent);
        source.seekg(c.position);
        const size_t mark = Mark();
        EXPECT_EQ(ErrorOf([&] { channel->PutData(source, Kavri::URI(name), false, nullptr, false); }), c.code);
        std::vector<std::string> sent;
        for (const std::string& verb : c.verbs) sent.push_back(verb + " " + name);
        EXPECT_EQ(SentSince(mark), sent);
        // ReadFile is compared as an optional: nullopt in the row without a file means that the
        // refused upload created none.
        EXPECT_EQ(server.ReadFile("/home/user/" + name), c.storedAfter);
    }
}

// Both transfers resume at 100000 of 300000 bytes. The figures have to include the part that was
// already there, so they start at 100000 or more and end at 300000, not at the 200000 bytes that
// were moved.
TEST_F(ResumeTest, TheProgressFiguresCountTheWholeFile) {
    const std::string content(300000, 'x');
    server.AddFile("/home/user/big.bin", content);
    server.AddFile("/home/user/half.bin", content.substr(0, 100000));
    struct Run {
        const char* name;
        std::function<void(RecordingListener&)> transfer;
    };
    std::ostringstream sink(content.substr(0, 100000), std::ios::ate);
    std::istringstream source(content);
    source.seekg(100000);
    // The lambdas refer to the sink and the source above, whose positions move as the transfer
    // runs, so each run can be made once only.
    const Run runs[] = {
        {"download", [&](RecordingListener& l) { channel->GetData(Kavri::URI("big.bin"), sink, &l, false); }},
        {"upload", [&](RecordingListener& l) { channel->PutData(source, Kavri::URI("half.bin"), false, &l, false); }},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        RecordingListener listener;
        run.transfer(listener);
        const auto figures = listener.Progress();
        // Guards the call to back() below, which needs at least one figure.
        ASSERT_FALSE(figures.empty());
        for (const auto& pair : figures) {
            EXPECT_GE(pair.first, 100000);
            // The second figure is the total. It is compared only when positive, so a report
            // without a total is accepted along the way, but the last report must carry it.
            if (pair.second > 0) {
                EXPECT_EQ(pair.second, 300000);
            }
        }
        EXPECT_EQ(figures.back(), std::make_pair(300000.0, 300000.0));
    }
    EXPECT_EQ(sink.str(), content);
    EXPECT_EQ(server.ReadFile("/home/user/half.bin"), content);
}

// Tells no position, as a pipe or a socket does.
class UntoldPosition : public std::stringbuf {
protected:
    // tellg and tellp ask the buffer through seekoff with an offset of 0, and -1 is the standard
    // answer for a failure. Reading and writing are inherited unchanged, so the buffer still
    // carries data.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return pos_type(off_type(-1));
    }
};

TEST_F(ResumeTest, WhatCannotResumeIsRefusedBeforeAnythingIsSent) {
    server.AddFile("/home/user/ten.bin", kContent);
    // The two streams below use these buffers without owning them, so the buffers are declared
    // first and outlive them.
    UntoldPosition untoldSink, untoldSource;
    // Gives the source something to send, so that the refusal comes from the unknown position and
    // not from an empty stream.
    untoldSource.sputn("abc", 3);
    std::ostream pipeSink(&untoldSink);
    std::istream pipeSource(&untoldSource);
    // This sink and the source below both stand at 4, a position from which a binary transfer
    // could resume. The transfer type is what gets them refused.
    std::ostringstream partial("0123", std::ios::ate);
    std::istringstream positioned(kContent);
    positioned.seekg(4);
    const struct {
        const char* name;
        const char* transferType;
        std::function<void()> call;
        int code;
    } cases[] = {
        {"a sink without a position", "I", [&] { channel->GetData(Kavri::URI("ten.bin"), pipeSink, nullptr, false); },
         Error::StreamFailure},
        {"a source without a position", "I",
         [&] { channel->PutData(pipeSource, Kavri::URI("ten.bin"), false, nullptr, false); }, Error::StreamFailure},
        {"a download in ASCII mode", "A", [&] { channel->GetData(Kavri::URI("ten.bin"), partial, nullptr, false); },
         Error::NotSupported},
        {"an upload in ASCII mode", "A",
         [&] { channel->PutData(positioned, Kavri::URI("ten.bin"), false, nullptr, false); }, Error::NotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The type stays set on the shared channel, so each row sets its own and does not rely on
        // the row before.
        channel->SetProperties({{"XfrTyp", c.transferType}}, nullptr, false);
        const size_t mark = Mark();
        EXPECT_EQ(ErrorOf(c.call), c.code);
        // SentSince keeps the transfer commands, so this shows that not even a "SIZE" went out for
        // the refused call.
        EXPECT_EQ(SentSince(mark), std::vector<std::string>());
    }
    // Neither the sink nor the stored file may change, although one was the target of a refused
    // download and the other of refused uploads.
    EXPECT_EQ(partial.str(), "0123");
    EXPECT_EQ(server.ReadFile("/home/user/ten.bin"), kContent);
}

// With "Resume" off a position is just where the stream goes on. The sink at 2 receives all ten
// bytes after "ab", and the source at 4 uploads its remaining six, "456789", as a complete new
// file.
TEST_F(ResumeTest, WithResumeOffAPositionedStreamTransfersAsAlways) {
    server.AddFile("/home/user/ten.bin", kContent);
    channel->SetProperties({{"Resume", "off"}}, nullptr, false);
    std::ostringstream sink("ab", std::ios::ate);
    std::istringstream source(kContent);
    source.seekg(4);
    const size_t mark = Mark();
    channel->GetData(Kavri::URI("ten.bin"), sink, nullptr, false);
    channel->PutData(source, Kavri::URI("up.bin"), false, nullptr, false);
    EXPECT_EQ(sink.str(), "ab" + kContent);
    EXPECT_EQ(server.ReadFile("/home/user/up.bin"), kContent.substr(4));
    // There is no "REST" for the download, and no "SIZE" or "APPE" for the upload, which is what
    // separates this from a resumed transfer.
    EXPECT_EQ(SentSince(mark), (std::vector<std::string>{"SIZE ten.bin", "RETR ten.bin", "STOR up.bin"}));
}

}  // namespace
}  // namespace KavriWirna
