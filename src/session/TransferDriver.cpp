#include "session/TransferDriver.h"

#include <sys/socket.h>

namespace KavriWirna {

namespace {

// The longest wait between two steps of a transfer: it bounds how late a cancel is seen by the progress
// callback, or by the check after each wait, when nothing moves.
constexpr int kMaxWaitMilliseconds = 10;

}  // namespace

TransferDriver::~TransferDriver() {
    CURL* none = nullptr;
    Release(none);
}

CURLcode TransferDriver::Perform(CURL* handle, const std::function<bool()>& stops) {
    if (!multi_ && !(multi_ = curl_multi_init())) return CURLE_OUT_OF_MEMORY;
    // A finished transfer must leave the multi handle before its easy handle can run again.
    RemoveAdded();
    if (curl_multi_add_handle(multi_, handle) != CURLM_OK) return CURLE_FAILED_INIT;
    added_ = handle;

    // curl_multi_wait returns at once when libcurl has no socket to wait on. libcurl is in that state
    // after it read a 227/229 reply together with the reply before it: its next step, opening the data
    // connection, is ready, and curl_multi_poll (as curl_easy_perform uses it) would sleep for its whole
    // timeout first. A second wait in a row without an event sleeps, so that a transfer that waits on a
    // timer alone does not spin.
    bool waitedIdle = false;
    for (int running = 1;;) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        if (!running) break;
        int events = 0;
        const CURLMcode waited = waitedIdle ? curl_multi_poll(multi_, nullptr, 0, kMaxWaitMilliseconds, &events)
                                            : curl_multi_wait(multi_, nullptr, 0, kMaxWaitMilliseconds, &events);
        if (waited != CURLM_OK) return CURLE_FAILED_INIT;
        waitedIdle = events == 0;
        if (stops && stops()) {
            curl_multi_remove_handle(multi_, handle);
            added_ = nullptr;
            return CURLE_ABORTED_BY_CALLBACK;
        }
    }
    CURLcode result = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
    return result;
}

void TransferDriver::Sever(CURL* handle) {
    curl_socket_t control = CURL_SOCKET_BAD;
    if (!multi_ || curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &control) != CURLE_OK ||
        control == CURL_SOCKET_BAD)
        return;
    // Shut down first: the QUIT that libcurl sends as the multi handle closes the connection fails at
    // once, so nothing is read there.
    shutdown(control, SHUT_RDWR);
    EndMulti();
}

void TransferDriver::Release(CURL*& handle) {
    RemoveAdded();
    if (handle) curl_easy_cleanup(handle);
    handle = nullptr;
    EndMulti();
}

void TransferDriver::RemoveAdded() {
    if (multi_ && added_) curl_multi_remove_handle(multi_, added_);
    added_ = nullptr;
}

void TransferDriver::EndMulti() {
    RemoveAdded();
    if (multi_) curl_multi_cleanup(multi_);
    multi_ = nullptr;
}

}  // namespace KavriWirna
