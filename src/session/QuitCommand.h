// Ending a connection: QUIT on the connection libcurl still holds, then the handle released.
// Worker thread only.
#pragma once

#include <string>

#include <curl/curl.h>

#include "TransferDriver.h"

namespace KavriWirna {

// Sends QUIT as the last command on `rootUrl` (the server's URL without a path, so nothing follows it),
// unless libcurl has already dropped the connection (after an aborted transfer, say), when a QUIT would
// only open a new one. Then releases the handle and `driver`'s hold on the connection, and nulls the handle.
// The result of QUIT is not looked at.
void SayQuitAndRelease(CURL*& handle, TransferDriver& driver, const std::string& rootUrl);
// For a connection that never became usable: shuts its control socket, so that the QUIT libcurl sends
// of its own at cleanup (with its default two-minute wait for a reply) fails at once, then releases the
// handle and `driver`'s hold on the connection, and nulls the handle.
void ReleaseUnusableHandle(CURL*& handle, TransferDriver& driver);

}  // namespace KavriWirna
