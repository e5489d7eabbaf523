// The one policy from libcurl results to the channel's error codes: a row per result, with the code an
// operation gives, the code the connect gives while it establishes the connection, and what failed.
#pragma once

#include <string>

#include <curl/curl.h>

namespace KavriWirna {

// The connect column's value for a result the connect sorts as any operation does, after its QUIT.
constexpr int kSortAsOperation = -1;

// The error code of a failed operation's result; -1 for CURLE_OK.
int OperationErrorFor(CURLcode result);
// The error code with which the connect drops a connection that never became usable (no QUIT is sent),
// or kSortAsOperation when the connection stands and the result is sorted as an operation's.
int ConnectErrorFor(CURLcode result);
// The protocolErrorText of a failure with `result`: for TLS results what failed, as "TLS: ..." (the
// certificate checks read `handle`'s verification result); "libcurl result code" for the others.
std::string FailureDetailFor(CURLcode result, CURL* handle);

}  // namespace KavriWirna
