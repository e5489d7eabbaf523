// Tests of Kavri::Transcoder: exact conversions through iconv, refusals, and the UTF-8 short cut.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "WirnaFTP/Brellix/Transcoder.h"

namespace {

using Kavri::TranscodeError;
using Kavri::Transcoder;

TEST(TranscoderTest, DefaultIsUTF8) { EXPECT_EQ(Transcoder::DefaultChannelEncoding(), "UTF-8"); }

TEST(TranscoderTest, UTF8NamesPassTextThroughUnchecked) {
    const std::string notUTF8 = "a\xff\xfe/b";
    for (const char* name : {"UTF-8", "utf-8", "Utf8", "UTF8"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Transcoder::EncodingToUTF8(notUTF8, name), notUTF8);
        EXPECT_EQ(Transcoder::UTF8ToEncoding(notUTF8, name), notUTF8);
    }
}

TEST(TranscoderTest, RoundTripsThroughServerCharsets) {
    struct Case {
        const char* charset;
        std::string utf8, encoded;
    } cases[] = {
        {"ISO-8859-1", "Grüße/ä", "Gr\xfc\xdf" "e/\xe4"},
        {"windows-1252", "€ 5", "\x80 5"},
        {"SHIFT_JIS", "日本/語.txt", "\x93\xfa\x96\x7b/\x8c\xea.txt"},
        {"GB18030", "中文", "\xd6\xd0\xce\xc4"},
        {"ISO-2022-JP", "日本", "\x1b$BF|K\\\x1b(B"},
        {"ISO-8859-1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(Transcoder::UTF8ToEncoding(c.utf8, c.charset), c.encoded);
        EXPECT_EQ(Transcoder::EncodingToUTF8(c.encoded, c.charset), c.utf8);
    }
}

TEST(TranscoderTest, RefusesInvalidOrUnmappableText) {
    EXPECT_THROW(Transcoder::UTF8ToEncoding("price €", "ISO-8859-1"), TranscodeError);  // no such character
    EXPECT_THROW(Transcoder::UTF8ToEncoding("a\xff", "ISO-8859-1"), TranscodeError);     // not UTF-8
    EXPECT_THROW(Transcoder::UTF8ToEncoding("a\xc3", "ISO-8859-1"), TranscodeError);     // cut sequence
    EXPECT_THROW(Transcoder::EncodingToUTF8("a\x93", "SHIFT_JIS"), TranscodeError);      // cut sequence
    EXPECT_THROW(Transcoder::EncodingToUTF8("\x81", "windows-1252"), TranscodeError);    // unassigned byte
    EXPECT_THROW(Transcoder::UTF8ToEncoding("x", "NO-SUCH-CHARSET"), TranscodeError);
    EXPECT_THROW(Transcoder::UTF8ToEncoding("€", "ISO-8859-1//TRANSLIT"), TranscodeError);
}

TEST(TranscoderTest, IsValidEncodingAsksIconv) {
    for (const char* name : {"UTF-8", "utf8", "ISO-8859-1", "latin1", "SHIFT_JIS", "CP932", "GB18030"})
        EXPECT_TRUE(Transcoder::IsValidEncoding(name)) << name;
    for (const char* name : {"NO-SUCH-CHARSET", "", "ISO-8859-1//IGNORE", "UTF-8//TRANSLIT"})
        EXPECT_FALSE(Transcoder::IsValidEncoding(name)) << name;
}

TEST(TranscoderTest, ConvertsConcurrentlyFromManyThreads) {
    std::vector<std::future<bool>> workers;
    for (int t = 0; t < 4; ++t)
        workers.push_back(std::async(std::launch::async, [] {
            for (int i = 0; i < 500; ++i)
                if (Transcoder::EncodingToUTF8(Transcoder::UTF8ToEncoding("日本語", "SHIFT_JIS"), "SHIFT_JIS") !=
                    "日本語")
                    return false;
            return true;
        }));
    for (auto& worker : workers) EXPECT_TRUE(worker.get());
}

}  // namespace
