// The library's entry point: a new channel over an FTP session, idle and unconnected.
#include <memory>
#include <string>
#include <vector>

#include "EngineTest.h"
#include "session/ChannelProperties.h"

namespace KavriWirna {
namespace test {
namespace {

// Checks what a fresh channel reports before any connection is made, so it needs no server. The
// progress and status variables start with values that differ from the expected ones, so an output
// left unwritten fails the test. ChDir is refused with NotConnected before any listener event,
// whereas GetProperties runs unconnected as a full request with a start and a success event, and
// returns the defaults that a new ChannelProperties reports.
TEST(EntryPointTest, ANewChannelIsIdleUnconnectedAndSpeaksFtp) {
    const std::unique_ptr<NetChannel> channel(createNetChannel());
    ASSERT_TRUE(channel);
    std::string name, operation, source, target, status = "unset";
    double done = 99, total = 99;
    channel->GetProtocolName(name);
    channel->DescribeRequest(operation, source, target);
    channel->GetProgress(done, total);
    channel->GetStatusText(status);
    EXPECT_EQ("FTP", name);
    EXPECT_EQ((std::vector<std::string>{"No Operation", "n/a", "n/a"}),
              (std::vector<std::string>{operation, source, target}));
    EXPECT_EQ(0.0, done);
    EXPECT_EQ(-1.0, total);
    EXPECT_EQ("", status);

    HookedListener listener;
    EXPECT_EQ(Error::NotConnected, ErrorOf([&] { channel->ChDir(Location("/pub/"), &listener, false); }));
    EXPECT_TRUE(listener.Events().empty());
    PropertyList properties;
    channel->GetProperties(properties, &listener, false);
    PropertyList defaults;
    ChannelProperties().Report(defaults);
    EXPECT_EQ(properties, defaults);
    EXPECT_EQ((std::vector<int>{RequestStarted, RequestSucceeded}), listener.Events());
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
