/*
 * Runs uploads and downloads through a channel connected to a scripted fake FTP server, and
 * compares error codes, delivered bytes and sent commands with what is expected. Connection pairs
 * one server with one channel; the fixture tests inherit such a pair, while the refused data
 * connection test builds one per case. Where the commands matter, a test notes their count as a
 * mark before the call and looks only at what came after it. Failures come from replies scripted
 * on the server or from the stream buffers defined here, which refuse seeks, break midway or stop
 * taking bytes. Several tests finish with an ordinary transfer on the same channel, because a
 * failed call must leave it usable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/FakeFtpServer.h"
#include "support/GeneratedStreams.h"
#include "support/RecordingListener.h"

namespace KavriWirna {
namespace {

using test::ErrorOf;
using test::FakeFtpServer;
using test::PatternBytes;
using test::RecordingListener;
using test::Response;

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// A connected channel on its own fake server, login directory "/home/user", no clock probe.
struct Connection : test::FakeServerChannel {
    // The login directory has to be in place before the connect, because the tests pass relative
    // names such as "rest.bin" and expect the file at "/home/user/rest.bin".
    Connection() {
        server.SetLoginDirectory("/home/user");
        Connect();
    }

    // When GetData throws, the local sink is lost together with the bytes it took. Tests that
    // check partial data therefore call GetData with a sink of their own.
    std::string Download(const std::string& path, NetChannelListener* listener = nullptr) {
        std::ostringstream sink;
        channel->GetData(Kavri::URI(path), sink, listener, false);
        return sink.str();
    }
    // The stream stays with the caller, so a test can set its position or exception mask first and
    // look at its state afterwards. The first false is the option that PutData refuses with
    // NotSupported when it is true.
    void Upload(std::istream& source, const std::string& path, NetChannelListener* listener = nullptr) {
        channel->PutData(source, Kavri::URI(path), false, listener, false);
    }
    void Upload(const std::string& content, const std::string& path) {
        std::istringstream source(content);
        Upload(source, path);
    }
    // The commands received since `mark` (a count of commands).
    std::vector<std::string> CommandsSince(size_t mark) const {
        // One local copy supplies both iterators, so they belong to the same vector. The min turns
        // a mark beyond the end into an empty result instead of an invalid iterator.
        const std::vector<std::string> all = server.Commands();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
    }
};

// GoogleTest constructs a new fixture object for each test, so scripted replies, stored files and
// channel properties do not leak from one test into the next.
class TransferTest : public ::testing::Test, protected Connection {};

TEST_F(TransferTest, BinaryRoundTripsAreByteExactInEveryConnectionMode) {
    struct Mode {
        const char* name;
        PropertyList properties;
        // Prefix of the command that must show up among those sent while this mode is active.
        const char* dataCommand;
    };
    const Mode modes[] = {
        {"passive", {{"IsPASV", "true"}}, "EPSV"},
        {"active at libcurl's address", {{"IsPASV", "false"}, {"Port", "-"}}, "EPRT |1|127.0.0.1|"},
        {"active at loopback", {{"IsPASV", "false"}, {"Port", "127.0.0.1"}}, "EPRT |1|127.0.0.1|"},
    };
    for (const Mode& mode : modes) {
        // The properties change on the open channel, so all three modes run over the session that
        // the constructor opened.
        channel->SetProperties(mode.properties, nullptr, false);
        // Covers an empty file, a single byte, and a length that is no multiple of a power-of-two
        // block: 300001 is 73 blocks of 4096 bytes and 993 more.
        for (size_t size : {size_t(0), size_t(1), size_t(300001)}) {
            const std::string path = "/home/user/" + std::to_string(size) + ".bin";
            const std::string content = PatternBytes(size, size);
            // The mark is renewed for every size. Both active modes expect the same EPRT prefix,
            // so a search of the whole log would let the second one pass on the commands of the
            // first.
            const size_t mark = server.Commands().size();
            Upload(content, path);
            EXPECT_EQ(server.ReadFile(path), content) << mode.name << ", " << size << " bytes";
            EXPECT_EQ(Download(path), content) << mode.name << ", " << size << " bytes";
            EXPECT_TRUE(AnyStartsWith(CommandsSince(mark), mode.dataCommand)) << mode.name;
        }
    }
    // Searched in the whole log rather than from a mark, so the test does not demand a TYPE
    // command for every transfer.
    EXPECT_TRUE(AnyStartsWith(server.Commands(), "TYPE I"));
}

TEST_F(TransferTest, AsciiTransfersConvertLineEnds) {
    channel->SetProperties({{"XfrTyp", "A"}}, nullptr, false);
    Upload("one\ntwo\n", "text.txt");
    // The upload grows from 8 bytes to 10, one CR for each of the two line ends. The download
    // below turns the 10 stored bytes back into 8.
    EXPECT_EQ(server.ReadFile("/home/user/text.txt"), "one\r\ntwo\r\n");
    EXPECT_TRUE(AnyStartsWith(server.Commands(), "TYPE A"));
    // Fewer bytes arrive than the server announced: the line ends shrank, nothing is missing.
    EXPECT_EQ(Download("text.txt"), "one\ntwo\n");
}

TEST_F(TransferTest, UploadStartsAtTheStreamPositionAndReportsTheRestAsTotal) {
    const std::string content = PatternBytes(0, 1000);
    std::istringstream source(content);
    // Leaves 900 of the 1000 bytes to send. Both the stored content and the reported total must
    // follow from this position, not from the length of the whole stream.
    source.seekg(100);
    RecordingListener uploadListener;
    Upload(source, "rest.bin", &uploadListener);
    EXPECT_EQ(server.ReadFile("/home/user/rest.bin"), content.substr(100));
    const auto sent = uploadListener.Progress();
    ASSERT_FALSE(sent.empty());
    // Each pair holds the bytes done and the total. The total has to be 900 from the first report
    // on, so the source must be measured before any progress is published.
    for (const auto& figures : sent) EXPECT_EQ(figures.second, 900) << figures.first;
    EXPECT_EQ(sent.back().first, 900);

    RecordingListener downloadListener;
    EXPECT_EQ(Download("rest.bin", &downloadListener), content.substr(100));
    ASSERT_FALSE(downloadListener.Progress().empty());
    EXPECT_EQ(downloadListener.Progress().back(), std::make_pair(900.0, 900.0));

    // Without a listener nothing is published: the figures stay where the request's start put them.
    Download("rest.bin");
    // Both start at 1, a value that neither check expects, so the test fails if GetProgress leaves
    // them untouched.
    double done = 1, total = 1;
    channel->GetProgress(done, total);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(total, -1);
}

// A source over `content` whose seeking is limited as `policy` says.
class LimitedSeekSource : public std::streambuf {
public:
    // NoSeeking refuses even the question for the current position. NoSeekToEnd answers that
    // question but cannot reach the end. NoSeekBack can reach the end, but then refuses every
    // absolute seek.
    enum Policy { NoSeeking, NoSeekToEnd, NoSeekBack };
    LimitedSeekSource(std::string text, Policy how) : content(std::move(text)), policy(how) {
        // The whole text is the get area from the start, so no underflow override is needed: the
        // inherited one reports the end once the area is used up. The pointers lead into the
        // member string, so the buffer must stay where it was built.
        setg(content.data(), content.data(), content.data() + content.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
        const off_type failed(-1);
        if (policy == NoSeeking) return pos_type(failed);
        const off_type here = gptr() - eback();
        // An offset of 0 from the current position is how tellg asks where the stream stands. It
        // is answered without moving; after ignore(10) the result is 10.
        if (direction == std::ios_base::cur && offset == 0) return pos_type(here);
        // Seeks relative to the start, and real moves from the current position, fail under every
        // policy. Only a seek from the end gets past this line, and NoSeekToEnd stops that too.
        if (direction != std::ios_base::end || policy == NoSeekToEnd) return pos_type(failed);
        // With offset 0 the read position moves to the end, and the result is the full length,
        // 5000 for the content used below. The offset is not range checked, so it must be zero or
        // a negative number within the text.
        setg(eback(), egptr() + offset, egptr());
        seekedToEnd = true;
        return pos_type(egptr() - eback());
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode) override {
        // NoSeekBack fails only after a seek to the end has succeeded. This gives a source whose
        // length can be learned but whose old position cannot be restored.
        if (policy == NoSeeking || (policy == NoSeekBack && seekedToEnd)) return pos_type(off_type(-1));
        setg(eback(), eback() + off_type(position), egptr());
        return position;
    }

private:
    std::string content;
    Policy policy;
    // Set by the first successful seek to the end and not cleared again, so from then on
    // NoSeekBack refuses every seekpos.
    bool seekedToEnd = false;
};

TEST_F(TransferTest, ASourceThatCannotMeasureItselfIsUploadedFromWhereItStands) {
    const std::string content = PatternBytes(0, 5000);
    for (LimitedSeekSource::Policy policy : {LimitedSeekSource::NoSeeking, LimitedSeekSource::NoSeekToEnd}) {
        LimitedSeekSource buffer(content, policy);
        std::istream source(&buffer);
        // Moves off the start, so that an upload which wrongly rewinds would store 5000 bytes
        // instead of the expected 4990.
        source.ignore(10);
        RecordingListener listener;
        Upload(source, "unmeasured.bin", &listener);
        EXPECT_EQ(server.ReadFile("/home/user/unmeasured.bin"), content.substr(10)) << policy;
        // The bytes sent, against a total that is unknown (-1), not the download figures 0 of 0.
        for (const auto& figures : listener.Progress()) EXPECT_EQ(figures.second, -1) << policy;
        // Has to be an ASSERT: back() on an empty vector in the next line would be undefined
        // behaviour.
        ASSERT_FALSE(listener.Progress().empty()) << policy;
        EXPECT_EQ(listener.Progress().back().first, content.size() - 10) << policy;
    }

    // Measured but not restored: uploading would start at the end and store an empty file.
    LimitedSeekSource buffer(content, LimitedSeekSource::NoSeekBack);
    std::istream source(&buffer);
    const size_t mark = server.Commands().size();
    EXPECT_EQ(ErrorOf([&] { Upload(source, "unrestored.bin"); }), Error::StreamFailure);
    // A STOR would already create or truncate the remote file, so the failure has to come before
    // it. The next check confirms that no empty file was left behind.
    EXPECT_FALSE(AnyStartsWith(CommandsSince(mark), "STOR"));
    EXPECT_FALSE(server.Exists("/home/user/unrestored.bin"));
}

TEST_F(TransferTest, ASourceWithExceptionsEnabledIsReadToItsEnd) {
    const std::string content = PatternBytes(0, 70000);
    std::istringstream source(content);
    // A block read that meets the end sets failbit along with eofbit, and with this mask that
    // throws. The normal end of the source must still count as success and not as a stream
    // failure.
    source.exceptions(std::ios::failbit | std::ios::badbit);
    Upload(source, "strict.bin");
    EXPECT_EQ(server.ReadFile("/home/user/strict.bin"), content);
}

// Reads `content` until `limit` bytes have gone, then fails as a broken device does.
class BreakingSource : public std::streambuf {
public:
    BreakingSource(std::string text, size_t failAt) : content(std::move(text)), limit(failAt) {}

protected:
    // Hands out blocks of up to 4096 bytes and tests the limit only before a new block, so
    // slightly more than the limit gets through. With a limit of 100000, 24 blocks make 98304, the
    // 25th brings the count to 102400, and the next call throws. If the content ends before the
    // limit, the block size is 0 and the end is reported normally.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (given >= limit) throw std::runtime_error("device gone");
        const size_t size = std::min<size_t>(4096, content.size() - given);
        char* begin = content.data() + given;
        given += size;
        setg(begin, begin, begin + size);
        return size ? traits_type::to_int_type(*begin) : traits_type::eof();
    }

private:
    std::string content;
    size_t limit;
    // Bytes handed out so far, counted by whole blocks when a block is exposed, not when the
    // reader has consumed it.
    size_t given = 0;
};

TEST_F(TransferTest, ASourceThatBreaksMidwayEndsWith18) {
    BreakingSource buffer(PatternBytes(0, 1 << 20), 100000);
    std::istream source(&buffer);
    EXPECT_EQ(ErrorOf([&] { Upload(source, "broken.bin"); }), Error::StreamFailure);
    // The standard input functions catch an exception from the buffer and record it as badbit, so
    // the caller can still see on its own stream that the device failed, not merely that the data
    // ended.
    EXPECT_TRUE(source.bad());
    Upload("whole", "after.bin");
    EXPECT_EQ(server.ReadFile("/home/user/after.bin"), "whole") << "the connection serves on";
}

// Takes `limit` bytes, then fails the way `mode` says; `kept` holds what it took.
class FailingSink : public std::streambuf {
public:
    // ShortWrite and Throwing both return a short count, which makes ostream::write set badbit;
    // with Throwing that also raises an exception. FailBitOnly returns a full count and shows the
    // failure in the stream state alone.
    enum Mode { ShortWrite, FailBitOnly, Throwing };
    FailingSink(size_t limit, Mode how) : limit(limit), mode(how) {
        if (mode == Throwing) stream.exceptions(std::ios::badbit);
    }

    std::string kept;
    const size_t limit;
    const Mode mode;
    // The stream writes into this same object. It is a member because xsputn must be able to set
    // its failbit and the constructor its exception mask.
    std::ostream stream{this};

protected:
    // Only block writes are handled. There is no put area, so a single character would go to the
    // inherited overflow, which fails.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        if (mode == FailBitOnly) {
            // Takes the block, but leaves the stream failed: every later write would be dropped.
            kept.append(data, static_cast<size_t>(size));
            if (kept.size() >= limit) stream.setstate(std::ios::failbit);
            return size;
        }
        // Takes no more than the room left: with 98304 bytes kept, a limit of 100000 and a block
        // of 16384, it takes 1696. The inner min keeps the unsigned subtraction from wrapping
        // around.
        const size_t taken = std::min(static_cast<size_t>(size), limit - std::min(limit, kept.size()));
        kept.append(data, taken);
        return static_cast<std::streamsize>(taken);
    }
};

TEST_F(TransferTest, ASinkThatFailsMidwayEndsWith18AndKeepsWhatArrived) {
    const std::string content = PatternBytes(0, 1 << 20);
    server.AddFile("/home/user/big.bin", content);
    for (FailingSink::Mode mode : {FailingSink::ShortWrite, FailingSink::FailBitOnly, FailingSink::Throwing}) {
        FailingSink sink(100000, mode);
        EXPECT_EQ(ErrorOf([&] { channel->GetData(Kavri::URI("big.bin"), sink.stream, nullptr, false); }),
                  Error::StreamFailure)
            << mode;
        // FailBitOnly swallows whole blocks until the limit is reached, so it holds at least that
        // much. For the other modes it is enough that something arrived.
        EXPECT_GE(sink.kept.size(), mode == FailingSink::FailBitOnly ? sink.limit : 1) << mode;
        // Fewer bytes than the whole file shows that the transfer really stopped, and the
        // comparison below shows that what was kept is an unbroken beginning of it.
        EXPECT_LT(sink.kept.size(), content.size()) << mode;
        EXPECT_EQ(content.compare(0, sink.kept.size(), sink.kept), 0) << mode;
    }
    EXPECT_EQ(Download("big.bin"), content) << "the connection serves on";
}

TEST_F(TransferTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    server.AddFile("/home/user/a.bin", "abc");
    std::ostringstream failedSink;
    failedSink.setstate(std::ios::badbit);
    std::istringstream emptySource("");
    // Reading from an empty stream sets eofbit and failbit. A source in this state must be refused
    // instead of being stored as an empty file.
    emptySource.get();  // at its end: not good
    std::istringstream source("data");
    std::ostringstream sink;
    struct Case {
        const char* name;
        std::function<void()> call;
        int code;
    } cases[] = {
        {"failed sink", [&] { channel->GetData(Kavri::URI("a.bin"), failedSink, nullptr, false); },
         Error::StreamFailure},
        {"source at its end", [&] { Upload(emptySource, "b.bin"); }, Error::StreamFailure},
        {"option set", [&] { channel->PutData(source, Kavri::URI("b.bin"), true, nullptr, false); },
         Error::NotSupported},
        {"download of a directory", [&] { channel->GetData(Kavri::URI("dir/"), sink, nullptr, false); },
         Error::IsADirectory},
        {"upload to a directory", [&] { Upload(source, "dir/"); }, Error::IsADirectory},
    };
    for (const Case& c : cases) {
        const size_t mark = server.Commands().size();
        EXPECT_EQ(ErrorOf(c.call), c.code) << c.name;
        // Comparing with an empty vector, rather than testing empty(), makes a failure print the
        // commands that were sent.
        EXPECT_EQ(CommandsSince(mark), std::vector<std::string>()) << c.name;
    }
    EXPECT_EQ(sink.str(), "");
}

// What counts is the path after resolution against the current directory, not the caller's spelling.
TEST_F(TransferTest, LocationsThatResolveToADirectoryAreRefusedBeforeAnythingIsSent) {
    server.AddFile("/home/user/a.bin", "abc");
    server.AddDirectory("/home/user/sub");
    std::istringstream source("data");
    // The current directory is "/home/user", so ".." becomes "/home" and "sub/.." becomes
    // "/home/user". "a.bin/.." also resolves to a directory although a.bin is a file. Apart from
    // the root, none of these spellings ends in a slash, so a check for a trailing slash alone
    // would miss them.
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"download of '.'", [&] { Download("."); }},
        {"download of '..'", [&] { Download(".."); }},
        {"download of 'sub/..'", [&] { Download("sub/.."); }},
        {"download of 'a.bin/..'", [&] { Download("a.bin/.."); }},
        {"download of the root", [&] { Download("/"); }},
        {"upload to '.'", [&] { Upload(source, "."); }},
        {"upload to 'sub/..'", [&] { Upload(source, "sub/.."); }},
        {"upload to the root", [&] { Upload(source, "/"); }},
    };
    for (const Case& c : cases) {
        const size_t mark = server.Commands().size();
        EXPECT_EQ(ErrorOf(c.call), Error::IsADirectory) << c.name;
        EXPECT_EQ(CommandsSince(mark), std::vector<std::string>()) << c.name;
    }
}

TEST(TransferDataConnectionTest, ARefusedDataConnectionSendsAborAndEndsWith5) {
    struct Case {
        const char* name;
        bool upload;
        bool passive;
    };
    for (const Case& c : {Case{"passive download", false, true}, Case{"passive upload", true, true},
                          Case{"active download", false, false}, Case{"active upload", true, false}}) {
        // A fresh pair per case keeps the scripted faults and the active mode setting of one case
        // away from the next.
        Connection connection;
        FakeFtpServer& server = connection.server;
        server.AddFile("/home/user/a.bin", "abc");
        if (c.passive) {
            // Both verbs must fail. With only EPSV broken, a client that falls back to PASV would
            // still get its data connection; the same holds for EPRT and PORT below.
            for (const char* verb : {"EPSV", "PASV"})
                server.OnCommand(verb, Response::FailData(Response::DataFault::Refuse));
        } else {
            connection.channel->SetProperties({{"IsPASV", "false"}}, nullptr, false);
            for (const char* verb : {"EPRT", "PORT"}) server.OnCommand(verb, Response::Reply("500 Not here."));
        }
        const size_t mark = server.Commands().size();
        std::istringstream source("xyz");
        EXPECT_EQ(ErrorOf([&] {
                      if (c.upload)
                          connection.Upload(source, "a.bin");
                      else
                          connection.Download("a.bin");
                  }),
                  Error::TimedOut)
            << c.name;
        const std::vector<std::string> sent = connection.CommandsSince(mark);
        EXPECT_NE(std::find(sent.begin(), sent.end(), "ABOR"), sent.end()) << c.name;
        // The uploads carry "xyz", so finding "abc" proves that a transfer without a data
        // connection left the existing file alone.
        EXPECT_EQ(server.ReadFile("/home/user/a.bin"), "abc") << c.name;
    }
}

// Binary mode compares the bytes received with the SIZE reply; ASCII mode has only the final reply to go by.
TEST_F(TransferTest, AShortDownloadFailsWhereTheSizeOrTheFinalReplyTellsIt) {
    std::string content = PatternBytes(0, 100000);
    // Without CR and LF in the content, ASCII conversion has nothing to change, so both transfer
    // types can be compared with the same first 1000 bytes.
    std::replace_if(content.begin(), content.end(), [](char c) { return c == '\r' || c == '\n'; }, 'x');
    server.AddFile("/home/user/cut.bin", content);
    struct Case {
        const char* transferType;
        const char* finalReply;
        int code;  // -1: success
    } cases[] = {
        {"I", "426 Connection closed; transfer aborted.", Error::TransferFailed},
        {"I", "226 Transfer complete.", Error::TransferFailed},
        {"A", "451 Local error in processing.", Error::TransferFailed},
        {"A", "226 Transfer complete.", -1},
    };
    for (const Case& c : cases) {
        channel->SetProperties({{"XfrTyp", c.transferType}}, nullptr, false);
        // Only 1000 of the 100000 bytes are delivered before the final reply, so in binary mode
        // even a 226 must be turned into a failure.
        server.OnCommand("RETR", Response::CutAfter(1000, c.finalReply), 1);
        std::ostringstream sink;
        EXPECT_EQ(ErrorOf([&] { channel->GetData(Kavri::URI("cut.bin"), sink, nullptr, false); }), c.code)
            << c.transferType << " " << c.finalReply;
        EXPECT_EQ(sink.str(), content.substr(0, 1000)) << "the sink keeps what arrived";
    }
}

TEST_F(TransferTest, ADownloadIsWholeOrFailsWhateverTheSizeReplySays) {
    server.AddFile("/home/user/ten.bin", "0123456789");
    // A reply that starts like a number but is negative, signed, followed by text or too large for
    // 64 bits is an error, while one without any number counts as an unknown size and the download
    // goes ahead.
    struct Case {
        const char* sizeReply;
        int code;  // -1: success, the file delivered whole
    } cases[] = {
        {"213 10", -1},
        {"213 -5", Error::UnexpectedReply},  // libcurl once read 5 from it and stopped there
        {"213 +5", Error::UnexpectedReply},
        {"213 abc", -1},  // no number at all: the size is unknown, as after a refusal
        {"213 5 bytes", Error::UnexpectedReply},
        {"213 99999999999999999999", Error::UnexpectedReply},
        {"213 20", Error::TransferFailed},  // fewer bytes than a valid size said
    };
    for (const Case& c : cases) {
        // The trailing 1 confines the scripted reply to one SIZE command, so the ordinary download
        // at the end of the loop gets the server's own answer again.
        server.OnCommand("SIZE", Response::Reply(c.sizeReply), 1);
        std::ostringstream sink;
        EXPECT_EQ(ErrorOf([&] { channel->GetData(Kavri::URI("ten.bin"), sink, nullptr, false); }), c.code)
            << c.sizeReply;
        // With "213 20" the ten real bytes may have reached the sink before the shortage shows, so
        // its content is left open. A malformed size must leave the sink empty, which means that
        // the call fails before any data is written.
        if (c.code != Error::TransferFailed) {
            EXPECT_EQ(sink.str(), c.code == -1 ? "0123456789" : "") << c.sizeReply;
        }
        EXPECT_EQ(Download("ten.bin"), "0123456789") << "the channel goes on after " << c.sizeReply;
    }
}

// The expected code depends on more than the refusal itself. A refused file that exists gives
// AccessDenied and a missing one NotFound. For an upload the parent decides: "pub/new.bin" does
// not exist but its directory does, so it is AccessDenied, while "nowhere/a.bin" is NotFound. A
// 552 reply means NoSpace.
TEST_F(TransferTest, RefusalsAreSortedByWhatExists) {
    server.AddFile("/home/user/locked.bin", "abc");
    server.AddFile("/home/user/busy.bin", "abc");
    server.AddDirectory("/home/user/pub");
    server.OnCommand("RETR", "locked.bin", Response::Reply("550 Permission denied."));
    server.OnCommand("RETR", "busy.bin", Response::Reply("450 File unavailable."));
    server.OnCommand("STOR", "full.bin", Response::Reply("552 Quota exceeded."));
    server.OnCommand("STOR", "locked.bin", Response::Reply("553 Not allowed."));
    server.OnCommand("STOR", "new.bin", Response::Reply("553 Not allowed."));
    struct Case {
        bool upload;
        const char* path;
        int code;
    } cases[] = {
        {false, "missing.bin", Error::NotFound},
        {false, "locked.bin", Error::AccessDenied},
        {false, "busy.bin", Error::AccessDenied},
        {false, "nowhere/a.bin", Error::NotFound},
        {true, "full.bin", Error::NoSpace},
        {true, "nowhere/a.bin", Error::NotFound},
        {true, "locked.bin", Error::AccessDenied},
        {true, "pub/new.bin", Error::AccessDenied},
    };
    for (const Case& c : cases) {
        // Created anew for every case, because an upload may consume the source, and one standing
        // at its end would be refused with StreamFailure.
        std::istringstream source("xyz");
        EXPECT_EQ(ErrorOf([&] {
                      if (c.upload)
                          Upload(source, c.path);
                      else
                          Download(c.path);
                  }),
                  c.code)
            << (c.upload ? "upload " : "download ") << c.path;
    }
}

// Cancels the request at its first progress report with bytes moved.
class CancellingListener : public RecordingListener {
public:
    void OnChannelEvent(NetChannel* channel, int event) override {
        RecordingListener::OnChannelEvent(channel, event);
        double done = 0, total = 0;
        // The comma expression fills in done before it is compared, and the short circuit limits
        // the query to progress events. Cancel is called from inside the channel's own callback,
        // while the transfer is still running.
        if (event == ProgressChanged && (channel->GetProgress(done, total), done > 0)) channel->Cancel();
    }
};

// Both transfers are endless, so only the cancel can end them, however many bytes libcurl moves between
// two progress reports (the operation's time limit is a safety net: a missed cancel fails with 5).
TEST_F(TransferTest, ACancelStopsATransferMidwayWith2) {
    channel->SetProperties({{"OpTOut", "60"}}, nullptr, false);
    const std::string content = PatternBytes(0, 1 << 20);
    server.AddFile("/home/user/big.bin", content);
    // The endless answer is limited to one RETR. The last download in this test reads the same
    // file and needs the server's normal reply.
    server.OnCommand("RETR", Response::Endless(), 1);
    for (bool upload : {false, true}) {
        CancellingListener listener;
        // Not truly endless, but 2 to the power of 50 bytes cannot be sent within the 60 seconds
        // allowed.
        test::PatternSource endless(1ull << 50);
        std::istream source(&endless);
        test::ChecksumSink sinkBuffer;
        std::ostream sink(&sinkBuffer);
        EXPECT_EQ(ErrorOf([&] {
                      if (upload)
                          Upload(source, "up.bin", &listener);
                      else
                          channel->GetData(Kavri::URI("big.bin"), sink, &listener, false);
                  }),
                  Error::Cancelled)
            << (upload ? "upload" : "download");
    }
    EXPECT_EQ(Download("big.bin"), content) << "the connection serves on";
}

}  // namespace
}  // namespace KavriWirna
