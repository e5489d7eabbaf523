#include "session/TransferDriver.h"

#include <sys/socket.h>

#include <chrono>

namespace KavriWirna {

namespace {

// The longest wait between two steps of a transfer: it bounds how late a cancel is seen by the progress
// callback, or by the check after each wait, when nothing moves.
constexpr int kMaxWaitMilliseconds = 10;

// Tells a data stall of one transfer: no byte received or sent for the limit, once the first one moved.
// Before that, libcurl's own limits cover the waits for replies and for the data connection.
class DataStallWatch {
public:
    DataStallWatch(CURL* handle, int seconds) : handle_(handle), limit_(std::chrono::seconds(seconds)) {}

    // Reads the byte counters; true once they stood still for the limit after data moved.
    bool Stalled() {
        if (limit_.count() <= 0) return false;
        curl_off_t received = 0;
        curl_off_t sent = 0;
        curl_easy_getinfo(handle_, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(handle_, CURLINFO_SIZE_UPLOAD_T, &sent);
        const Clock::time_point now = Clock::now();
        if (received + sent != moved_) {
            moved_ = received + sent;
            lastMove_ = now;
            return false;
        }
        return moved_ > 0 && now - lastMove_ >= limit_;
    }

private:
    using Clock = std::chrono::steady_clock;
    CURL* handle_;
    Clock::duration limit_;
    curl_off_t moved_ = 0;
    Clock::time_point lastMove_;
};

}  // namespace

TransferDriver::~TransferDriver() {
    CURL* none = nullptr;
    Release(none);
}

CURLcode TransferDriver::Perform(CURL* handle, const std::function<bool()>& stops, int stallSeconds) {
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
    DataStallWatch stall(handle, stallSeconds);
    for (int running = 1;;) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        if (!running) break;
        int events = 0;
        const CURLMcode waited = waitedIdle ? curl_multi_poll(multi_, nullptr, 0, kMaxWaitMilliseconds, &events)
                                            : curl_multi_wait(multi_, nullptr, 0, kMaxWaitMilliseconds, &events);
        if (waited != CURLM_OK) return CURLE_FAILED_INIT;
        waitedIdle = events == 0;
        if (stops && stops()) return Abandon(handle, CURLE_ABORTED_BY_CALLBACK);
        if (stall.Stalled()) return Abandon(handle, CURLE_OPERATION_TIMEDOUT);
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

CURLcode TransferDriver::Abandon(CURL* handle, CURLcode result) {
    // Removed in the middle of its transfer, the easy handle leaves its connection to be closed.
    curl_multi_remove_handle(multi_, handle);
    added_ = nullptr;
    return result;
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
