// How a transfer goes on after it broke: "-c" continues a partial file, and --retry N tries a transfer whose
// connection dropped, timed out or got a 421 again, up to N times after a short growing pause and a line
// saying so, each time from where the last attempt stopped (the channel's "Resume" on).
#pragma once

#include <functional>

#include <WirnaFTP/WirnaFTP.h>

#include "Commands.h"

namespace wirnaftp {

// Set once by main, before any transfer, from --retry (0: no second attempt), with the server a channel that
// has lost its connection connects to again.
void SetTransferRetries(int retries, const Kavri::URI& server);

// Whether a new connection may mend the failure: the connection dropped or timed out, or the server said 421.
bool MendedByReconnecting(const KavriWirna::WirnaException& failure);

// Runs `attempt(continuing)` with `continuing` as given, then, while it fails in a way a new connection may
// mend and retries are left, again with `continuing` true. `resumable` false (a standard stream, whose
// bytes cannot be taken back) allows neither. The invocation's channel has "Resume" on for an attempt that
// continues, off for one that does not. Any thread, one invocation per thread.
void RunWithRetries(const Invocation& invocation, bool resumable, bool continuing,
                    const std::function<void(bool continuing)>& attempt);

}  // namespace wirnaftp
