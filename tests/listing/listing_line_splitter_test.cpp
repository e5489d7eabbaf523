/*
 * Feeds text in chunks to a line splitter and compares the lines its callback delivers with the
 * expected ones. A line goes out once its line feed arrives, while an unterminated rest waits for
 * Finish. Empty lines are never delivered. The tests also pin down what happens when a line
 * exceeds the length limit and when the callback throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "listing/ListingLineSplitter.h"

namespace KavriWirna {
namespace {

using Lines = std::vector<std::string>;

// A splitter that records what it delivers.
struct RecordingSplitter {
    Lines lines;
    // The callback captures `this`, so a recorder must stay where it was built: a copy would still
    // write to the original's lines. `lines` is declared first so that it exists before the
    // splitter and outlives it.
    ListingLineSplitter splitter{[this](const std::string& line) { lines.push_back(line); }};

    void Feed(const std::string& chunk) { splitter.Feed(chunk.data(), chunk.size()); }
};

TEST(ListingLineSplitterTest, CutsChunksIntoLinesAcrossChunkBoundaries) {
    struct Case {
        std::vector<std::string> chunks;
        Lines beforeFinish;
        Lines afterFinish;
    };
    const Case cases[] = {
        {{"a.txt\r\nb.", "txt\r\n"}, {"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
        {{"one\r", "\ntwo\n"}, {"one", "two"}, {"one", "two"}},
        {{"x\r\n\r\n\n\ry\n\n"}, {"x", "\ry"}, {"x", "\ry"}},
        // A carriage return is a line end only right before a line feed.
        {{"cr\rx\r\n", "a\r\r\n"}, {"cr\rx", "a\r"}, {"cr\rx", "a\r"}},
        {{"last\r"}, {}, {"last\r"}},
        {{"", "a", "", "b", "\r\n", ""}, {"ab"}, {"ab"}},
        {{"first\nlast"}, {"first"}, {"first", "last"}},
        {{"\r\n", "\n"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.chunks));
        RecordingSplitter recorder;
        for (const std::string& chunk : c.chunks) recorder.Feed(chunk);
        // Checked before Finish to show what is held back: "first\nlast" has given only "first"
        // here, and "last\r" nothing, since its carriage return could still belong to a line end.
        EXPECT_EQ(recorder.lines, c.beforeFinish);
        recorder.splitter.Finish();
        EXPECT_EQ(recorder.lines, c.afterFinish);
    }
}

TEST(ListingLineSplitterTest, EveryCutOfTheTextGivesTheSameLines) {
    const std::string text = "ab\r\ncd\n\ref\r\r\ngh";
    const Lines expected = {"ab", "cd", "\ref\r", "gh"};
    // Both cuts run from 0 to the text's size, so empty chunks occur too. A first cut at 3 parts
    // "\r" from "\n", and "ab" must still come out without its carriage return.
    for (size_t first = 0; first <= text.size(); ++first) {
        for (size_t second = first; second <= text.size(); ++second) {
            RecordingSplitter recorder;
            recorder.Feed(text.substr(0, first));
            recorder.Feed(text.substr(first, second - first));
            recorder.Feed(text.substr(second));
            recorder.splitter.Finish();
            EXPECT_EQ(recorder.lines, expected) << "cut at " << first << " and " << second;
        }
    }
}

TEST(ListingLineSplitterTest, CarriesALineUpToTheLimitWholeAndRefusesALongerOne) {
    const std::string longest(ListingLineSplitter::kMaxLineLength, 'n');
    RecordingSplitter recorder;
    for (size_t offset = 0; offset < longest.size(); offset += 1000)
        EXPECT_TRUE(recorder.splitter.Feed(longest.data() + offset, std::min<size_t>(1000, longest.size() - offset)));
    // The line feed comes only now, so the limit counts the line's bytes without its end.
    recorder.Feed("\nshort\n");
    EXPECT_EQ(recorder.lines, (Lines{longest, "short"}));

    // One byte more, however it is cut, and nothing is delivered from there on: not the line, not what
    // follows in the chunk or later, not at the end either.
    for (size_t cut : {size_t{1}, longest.size(), longest.size() + 1}) {
        SCOPED_TRACE(cut);
        const std::string text = "first\n" + longest + "x\nafter\n";
        RecordingSplitter overrun;
        // The 6 skips "first\n". The cuts leave one byte of the long line, exactly the limit, or
        // the byte too many in the head.
        const std::string head = text.substr(0, 6 + cut);
        const bool headTaken = overrun.splitter.Feed(head.data(), head.size());
        const std::string tail = text.substr(head.size());
        // If the head is already refused, the tail is not fed; either call may be the one that
        // reports the overrun.
        EXPECT_FALSE(headTaken && overrun.splitter.Feed(tail.data(), tail.size()));
        EXPECT_FALSE(overrun.splitter.Feed("more\n", 5));
        overrun.splitter.Finish();
        EXPECT_EQ(overrun.lines, Lines{"first"});
    }
}

TEST(ListingLineSplitterTest, ALineWhoseHandlerThrowsIsNotJoinedToTheNext) {
    Lines lines;
    ListingLineSplitter splitter([&lines](const std::string& line) {
        if (line == "bad") throw std::runtime_error("refused");
        lines.push_back(line);
    });
    const std::string chunk = "bad\n";
    EXPECT_THROW(splitter.Feed(chunk.data(), chunk.size()), std::runtime_error);
    const std::string next = "next\n";
    // Had "bad" stayed buffered after the throw, this would deliver "badnext".
    splitter.Feed(next.data(), next.size());
    EXPECT_EQ(lines, Lines{"next"});
}

}  // namespace
}  // namespace KavriWirna
