// The bound on one reply's size: the session ends a reply that never ends, whatever libcurl bounds.
#include <gtest/gtest.h>

#include <string>

#include "session/ReplyBalance.h"

namespace KavriWirna {
namespace {

TEST(ReplyBalanceTest, AReplyPastItsBoundIsRefusedAndEachFinalReplyStartsAfresh) {
    const std::string more = " more\r\n";
    const auto feed = [&](ReplyBalance& replies, size_t bytes) {
        for (size_t sent = 0; sent < bytes; sent += more.size())
            if (!replies.Accept(more.data(), more.size())) return false;
        return true;
    };
    ReplyBalance replies;
    replies.CommandSent("HELP\r\n", 6);
    replies.CommandSent("STAT\r\n", 6);
    // Two replies each just under the bound pass.
    ASSERT_TRUE(replies.Accept("214-Hi\r\n", 8));
    ASSERT_TRUE(feed(replies, ReplyBalance::kMaxReplyBytes - 64));
    ASSERT_TRUE(replies.Accept("214 End\r\n", 9));
    ASSERT_TRUE(replies.Accept("211-Hi\r\n", 8));
    ASSERT_TRUE(feed(replies, ReplyBalance::kMaxReplyBytes - 64));
    // The line that takes the reply past the bound is refused, and every line after it.
    EXPECT_FALSE(feed(replies, 128));
    EXPECT_TRUE(replies.Overlong());
    EXPECT_FALSE(replies.Accept("211 End\r\n", 9));
    EXPECT_FALSE(replies.Unmatched());
    replies.Start();
    EXPECT_FALSE(replies.Overlong());
}

}  // namespace
}  // namespace KavriWirna
