// Every option the library sets on a connection's libcurl handle, in functions by when they apply: once
// per connection, before every operation, before every perform, and for the farewell of a channel being
// deleted. The command list (CommandsAfterEntering) and the TLS session hook (TlsSessionKeeper) set their own.
#pragma once

#include <string>

#include <curl/curl.h>

#include "WirnaFTP/Brellix/URI.h"
#include "session/OperationOptions.h"
#include "session/TlsSessionKeeper.h"

namespace KavriWirna {

class FTPNetChannelProcessor;

// Time limits are those of the outermost operation's "OpTOut" still left, "CnTOut" and "StallTOut"; both
// functions below throw 5 when that time has run out.

// At the connect, on a fresh handle: the session's callbacks, the trace, the time limits, the port of
// `server`, and TLS from its "ftps" scheme or the "FTPS" property, with `tlsSessions` attached where it
// is needed. Returns whether TLS was requested.
bool ApplyConnectionOptions(FTPNetChannelProcessor& session, CURL* handle, const Kavri::URI& server,
                            TlsSessionKeeper& tlsSessions);

// Before every operation: the time limits and passive or active data connections. With TLS requested on a
// libcurl whose active mode has none, the data connection is passive (said in the trace).
void ApplySessionOptions(FTPNetChannelProcessor& session, CURL* handle, bool tlsRequested);

// Before every perform: the whole of `options`, and whether the perform opens a new connection instead of
// the one libcurl holds. The connection is kept after the perform unless EndConnectionAfterPerform is called.
void ApplyPerformOptions(CURL* handle, const OperationOptions& options, bool freshConnection);
// During a perform: its connection is closed when it ends.
void EndConnectionAfterPerform(CURL* handle);

// Before the QUIT of a channel being deleted: every callback detached, so nothing reaches the session,
// and the wait for the reply bounded by `replySeconds`.
void ApplyFarewellOptions(CURL* handle, long replySeconds);

}  // namespace KavriWirna
