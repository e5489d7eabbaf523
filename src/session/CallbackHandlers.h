// The five receivers of libcurl's callbacks, each with one method, to which the session forwards.
// All are called on the channel's worker thread while a transfer runs (TransferDriver::Perform).
#pragma once

#include <cstddef>

#include <curl/curl.h>

namespace KavriWirna {

// One server reply line, CR LF included. Returns size * count to go on; anything else stops the transfer.
struct HeaderCallbackHandler {
    virtual ~HeaderCallbackHandler() = default;
    virtual size_t OnHeader(const char* data, size_t size, size_t count) = 0;
};

// Received data. Returns size * count to go on; anything else stops the transfer.
struct WriteCallbackHandler {
    virtual ~WriteCallbackHandler() = default;
    virtual size_t OnWrite(const char* data, size_t size, size_t count) = 0;
};

// Room for size * count bytes of upload data. Returns the bytes placed, 0 at the end of the data,
// or CURL_READFUNC_ABORT to stop the transfer.
struct ReadCallbackHandler {
    virtual ~ReadCallbackHandler() = default;
    virtual size_t OnRead(char* buffer, size_t size, size_t count) = 0;
};

// Transfer figures in bytes. Returns 0 to go on; non-zero aborts.
struct ProgressCallbackHandler {
    virtual ~ProgressCallbackHandler() = default;
    virtual int OnProgress(double downloadTotal, double downloadNow, double uploadTotal, double uploadNow) = 0;
};

// libcurl's protocol trace. Returns 0.
struct DebugCallbackHandler {
    virtual ~DebugCallbackHandler() = default;
    virtual int OnDebug(CURL* handle, curl_infotype type, char* data, size_t size) = 0;
};

}  // namespace KavriWirna
