// Every option the library sets on a connection's libcurl handle, in three functions by when they apply:
// once per connection, before every operation, and for the farewell of a channel being deleted.
#pragma once

#include <string>

#include <curl/curl.h>

#include "WirnaFTP/Brellix/URI.h"

namespace KavriWirna {

class FTPNetChannelProcessor;

// Time limits are those of the outermost operation's "OpTOut" still left, "CnTOut" and "StallTOut"; both
// functions below throw 5 when that time has run out.

// At the connect, on a fresh handle: the session's callbacks, the trace, the time limits, the port of
// `server`, TLS from its "ftps" scheme or the "FTPS" property, and `url`. Records in the session whether
// TLS was requested.
void ApplyConnectionOptions(FTPNetChannelProcessor& session, CURL* handle, const Kavri::URI& server,
                            const std::string& url);

// Before every operation: what earlier operations changed reset (no commands, no body, no upload, no
// custom request, no file time, full listings), then the time limits and the properties: transfer type, passive
// or active data connections. `activePortText` holds CURLOPT_FTPPORT's text, which the handle keeps
// pointing at. With TLS on a libcurl whose active mode has none, the data connection is passive (said in
// the trace).
void ApplyOperationOptions(FTPNetChannelProcessor& session, CURL* handle, const std::string& url,
                           std::string& activePortText);

// Before the QUIT of a channel being deleted: every callback detached, so nothing reaches the session,
// and the wait for the reply bounded by `replySeconds`.
void ApplyFarewellOptions(CURL* handle, long replySeconds);

}  // namespace KavriWirna
