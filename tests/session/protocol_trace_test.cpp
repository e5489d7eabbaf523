/*
 * Feeds chunks of a control dialogue to ProtocolTrace and compares the lines it publishes. Each
 * published line has lost its line end and gained " < " or " > " for its direction. The fixture
 * gives every test its own trace and list of lines, so text carried over from one chunk to the
 * next is the only state that links the calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/ProtocolTrace.h"

namespace KavriWirna {
namespace {

class ProtocolTraceTest : public ::testing::Test {
protected:
    void Feed(ProtocolTrace::Direction direction, const std::string& chunk) {
        trace.Feed(direction, chunk.data(), chunk.size(), [this](const std::string& line) { lines.push_back(line); });
    }

    ProtocolTrace trace;
    std::vector<std::string> lines;
};

TEST_F(ProtocolTraceTest, CarriesPartialLineToTheChunkThatEndsIt) {
    Feed(ProtocolTrace::Received, "220 Ready\r\n331 Pass");
    EXPECT_EQ(lines, std::vector<std::string>{" < 220 Ready"});
    EXPECT_EQ(trace.Carry(), "331 Pass");

    // The line takes the prefix of the chunk that completes it.
    Feed(ProtocolTrace::Sent, "word\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{" < 220 Ready", " > 331 Password"}));
    EXPECT_EQ(trace.Carry(), "");
}

TEST_F(ProtocolTraceTest, LineEndOnlyChunksPublishOnlyACarriedLine) {
    // With nothing carried, line ends publish nothing. A "\r" and "\n" arriving in separate chunks
    // must end "230 OK" once, without an empty second line.
    Feed(ProtocolTrace::Received, "\r\n\n\r");
    EXPECT_TRUE(lines.empty());
    Feed(ProtocolTrace::Received, "230 OK");
    Feed(ProtocolTrace::Received, "\r");
    Feed(ProtocolTrace::Received, "\n");
    EXPECT_EQ(lines, std::vector<std::string>{" < 230 OK"});
}

TEST_F(ProtocolTraceTest, NeverPublishesThePassword) {
    for (const char* command : {"PASS s3cret\r\n", "pass s3cret\r\n"}) Feed(ProtocolTrace::Sent, command);
    // Neither chunk shows the whole command, so the password can be recognised only on the joined
    // line.
    Feed(ProtocolTrace::Sent, "PA");
    Feed(ProtocolTrace::Sent, "SS split-secret\r\n");
    // PASS must be the whole word: a longer word that begins with it is published unchanged.
    Feed(ProtocolTrace::Sent, "PASSIVE-LOOKING\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{" > PASS", " > PASS", " > PASS", " > PASSIVE-LOOKING"}));
}

TEST_F(ProtocolTraceTest, BoundsALineThatNeverEnds) {
    const std::string block(ProtocolTrace::kMaxLineLength, 'x');
    // The first block fills the carry to its limit, and the other three are dropped.
    for (int i = 0; i < 4; ++i) Feed(ProtocolTrace::Received, block);
    EXPECT_EQ(trace.Carry().size(), ProtocolTrace::kMaxLineLength);
    Feed(ProtocolTrace::Received, "\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], " < " + block);
}

TEST_F(ProtocolTraceTest, AFailingPublisherDropsTheRestOfTheChunk) {
    const std::string chunk = "150 Opening\r\n226 Done\r\n250 tail";
    // The publisher's exception passes through Feed. "226 Done" is then never published, and "250
    // tail" is not carried into the next chunk.
    EXPECT_THROW(trace.Feed(ProtocolTrace::Received, chunk.data(), chunk.size(),
                            [this](const std::string& line) {
                                lines.push_back(line);
                                throw 2;
                            }),
                 int);
    EXPECT_EQ(lines, std::vector<std::string>{" < 150 Opening"});
    EXPECT_EQ(trace.Carry(), "");
}

}  // namespace
}  // namespace KavriWirna
