// Runs a connection's libcurl easy handle through a multi handle of the connection's own, which keeps the
// connection between operations. Worker thread only.
#pragma once

#include <functional>

#include <curl/curl.h>

namespace KavriWirna {

// One per connection: the multi handle is made by the connection's first Perform and ends with Release.
// The easy handle stays added between operations, so libcurl still finds its connection (the active socket).
class TransferDriver {
public:
    TransferDriver() = default;
    ~TransferDriver();
    TransferDriver(const TransferDriver&) = delete;
    TransferDriver& operator=(const TransferDriver&) = delete;

    // Runs one transfer of `handle` with its options as set, as curl_easy_perform does, and returns its result.
    // `stops`, when given, is asked after every wait and ends the transfer with CURLE_ABORTED_BY_CALLBACK
    // when it returns true (having made the connection end with the transfer): libcurl does not call the
    // progress callback in every phase, a TLS handshake among them.
    // Once data moved, `stallSeconds` (0: no limit) without another byte either way ends the transfer the
    // same way with CURLE_OPERATION_TIMEDOUT: libcurl's low-speed check averages over its last seconds and
    // sees a stall right after data flowed several seconds late.
    CURLcode Perform(CURL* handle, const std::function<bool()>& stops = nullptr, int stallSeconds = 0);
    // Closes the connection that libcurl keeps for `handle` after its last transfer, if any, without
    // reading anything more on it (the QUIT that libcurl tries fails at once); the next Perform connects anew.
    void Sever(CURL* handle);
    // Cleans `handle` up (when not null) and nulls it, then the multi handle, which closes the connection.
    void Release(CURL*& handle);

private:
    void RemoveAdded();
    // Ends the running transfer of `handle` with `result`, the connection with it.
    CURLcode Abandon(CURL* handle, CURLcode result);
    // Removes the added easy handle and cleans the multi handle up, closing its connections.
    void EndMulti();

    CURLM* multi_ = nullptr;
    CURL* added_ = nullptr;  // the easy handle in multi_, or null
};

}  // namespace KavriWirna
