// Runs test code on a channel's worker thread, on its FTP session, the way a request runs: the seam
// through which tests reach the session and its operations without a public entry point.
#pragma once

#include <functional>

#include "channel/FTPNetChannelImpl.h"

namespace KavriWirna {
namespace test {

// Blocks until `body` has run on the worker thread; rethrows what it throws as the channel does.
void RunOnSession(FTPNetChannelImpl& channel, const std::function<void(FTPNetChannelProcessor& session)>& body);

}  // namespace test
}  // namespace KavriWirna
