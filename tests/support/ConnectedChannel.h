// How the tests that drive operations connect: with the connect's clock probe off, so that the server's
// record holds only what the test caused. FakeServerChannel pairs a fake server with a channel for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "WirnaFTP/NetChannel.h"
#include "channel/FTPNetChannelImpl.h"
#include "support/FakeFtpServer.h"

namespace KavriWirna {
namespace test {

// Turns the clock probe off, sets `properties` (which may turn it on again) and connects to `url`.
void ConnectWithoutClockProbe(NetChannel& channel, const std::string& url, const PropertyList& properties = {});

// The commands of `sent` from index `first` on, without the set-up of data connections (TYPE, EPSV, PASV).
std::vector<std::string> WithoutDataSetUp(const std::vector<std::string>& sent, size_t first);

// `sent` ready to compare with a table's commands, which are libcurl 7.88's: on a newer libcurl without the
// "CWD" to the login directory `loginDirectory` that libcurl sends of its own accord, as 8.21 does in fewer
// places (not after one of its CWDs was refused, before a perform at the server's root).
std::vector<std::string> ComparableWithLibcurl788(std::vector<std::string> sent, const std::string& loginDirectory);

// A fake server and a channel for it. A test fills the server, then connects at its root.
class FakeServerChannel {
public:
    void Connect(const PropertyList& properties = {}) { ConnectWithoutClockProbe(*channel, server.Url("/"), properties); }

    FakeFtpServer server;
    std::unique_ptr<FTPNetChannelImpl> channel = std::make_unique<FTPNetChannelImpl>();  // a test may delete it
};

}  // namespace test
}  // namespace KavriWirna
