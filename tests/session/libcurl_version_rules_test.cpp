// The libcurl version windows, at their edges.
#include <gtest/gtest.h>

#include "session/LibcurlVersionRules.h"

namespace KavriWirna {
namespace {

// Versions are packed as 0xMMmmpp, one byte each for major, minor and patch, so 0x081600 is 8, 22
// (0x16), 0. The row 0x0815ff is the highest patch number 8.21 can have, which pins the cap's end
// to exactly 8.22.0.
TEST(LibcurlVersionRules, TlsStaysAt12BeforeLibcurl822) {
    const struct {
        unsigned version;
        bool capped;
    } cases[] = {
        {0x075800, true},   // 7.88.0
        {0x075801, true},   // 7.88.1, Debian 12's
        {0x080901, true},   // 8.9.1
        {0x080a00, true},   // 8.10.0: passed session reuse, capped all the same
        {0x080b01, true},   // 8.11.1
        {0x080c00, true},   // 8.12.0
        {0x081500, true},   // 8.21.0
        {0x0815ff, true},
        {0x081600, false},  // 8.22.0
        {0x081601, false},
        {0x090000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(CapsTlsAtVersion12(c.version), c.capped) << std::hex << c.version;
}

// The window opens between 0x0756xx and 0x0757xx, as 0x57 is 87. The newest version checked here,
// 8.21.0, is still inside it.
TEST(LibcurlVersionRules, ActiveModeWithTlsFromLibcurl787On) {
    const struct {
        unsigned version;
        bool lacks;
    } cases[] = {
        {0x075600, false},  // 7.86.0
        {0x075700, true},   // 7.87.0
        {0x075801, true},   // 7.88.1
        {0x080000, true},   // 8.0.0
        {0x081500, true},   // 8.21.0
    };
    for (const auto& c : cases) EXPECT_EQ(ActiveModeLacksTls(c.version), c.lacks) << std::hex << c.version;
}

}  // namespace
}  // namespace KavriWirna
