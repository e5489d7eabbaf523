/*
 * Checks how the number at the start of a reply is read, including texts without one and values
 * too large for the type.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "session/ReplyLine.h"

namespace KavriWirna {
namespace {

TEST(ReplyLineTest, ReadsLeadingNumbersLikeAtoiWithinTheGivenLength) {
    struct Case {
        std::string text;
        long long expected;
    };
    // Reading stops at the first character that is not a digit, so "213 4294967296" gives 213.
    const Case cases[] = {
        {"230-Welcome\r\n", 230},  {"230 OK\r\n", 230},       {" Continuation line\r\n", 0},
        {"", 0},                   {"  -42x", -42},           {"+7", 7},
        {"213 4294967296", 213},   {"99999999999999999999", LLONG_MAX}, {"-99999999999999999999", LLONG_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(LeadingInteger64(c.text), c.expected) << c.text;

    // The reply data is not NUL-terminated: nothing past the length is read.
    const char unterminated[] = {'2', '5', '7', '9'};
    EXPECT_EQ(LeadingInteger(unterminated, 3), 257);
    // The value is held at the int limit, not cut to its low 32 bits, which would give 1215752191.
    EXPECT_EQ(LeadingInteger("99999999999"), INT_MAX);
}

}  // namespace
}  // namespace KavriWirna
