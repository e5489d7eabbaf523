// The one policy from libcurl results to the channel's error codes: a row per result, with the code an
// operation gives and the code the connect gives while it establishes the connection.
#pragma once

#include <curl/curl.h>

namespace KavriWirna {

// The connect column's value for a result the connect sorts as any operation does, after its QUIT.
constexpr int kSortAsOperation = -1;

// The error code of a failed operation's result; -1 for CURLE_OK.
int OperationErrorFor(CURLcode result);
// The error code with which the connect drops a connection that never became usable (no QUIT is sent),
// or kSortAsOperation when the connection stands and the result is sorted as an operation's.
int ConnectErrorFor(CURLcode result);

}  // namespace KavriWirna
