#include "Retries.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "ErrorText.h"

namespace wirnaftp {

namespace {

using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using KavriWirna::WirnaException;
namespace Error = KavriWirna::Error;

constexpr int kServiceClosing = 421;
constexpr std::chrono::seconds kLongestPause{8};

// Set by SetTransferRetries before any transfer starts, read only afterwards.
int retriesAllowed = 0;
Kavri::URI serverToReconnect;

// 1 s before the first retry, doubled for each later one, 8 s at most.
std::chrono::seconds PauseBefore(int retry) {
    return std::min(kLongestPause, std::chrono::seconds(1 << std::min(retry - 1, 3)));
}

// The runners whose channel may have "Resume" on. An entry of a runner that is gone costs one needless
// "off" at most: "on" is set before every attempt that continues, whatever this holds.
std::mutex resumingMutex;
std::set<const RequestRunner*> mayResume;

// "Resume" as the attempt needs it, set before the attempt, so that the last request of a failed one is its
// transfer (whose reply the failure line tells).
void SetResume(const Invocation& invocation, bool on) {
    {
        std::lock_guard<std::mutex> lock(resumingMutex);
        if (!on && mayResume.count(&invocation.requests) == 0) return;
    }
    invocation.requests.Run([on](NetChannel& channel, NetChannelListener* listener) {
        channel.SetProperties({{"Resume", on ? "on" : "off"}}, listener, true);
    });
    std::lock_guard<std::mutex> lock(resumingMutex);
    if (on)
        mayResume.insert(&invocation.requests);
    else
        mayResume.erase(&invocation.requests);
}

// One attempt; a channel that lost its connection with the last failure connects again first.
void Attempt(const Invocation& invocation, bool continuing, const std::function<void(bool)>& attempt) {
    try {
        attempt(continuing);
    } catch (const WirnaException& failure) {
        if (failure.code != Error::NotConnected || !continuing) throw;
        invocation.requests.Run([](NetChannel& channel, NetChannelListener* listener) {
            channel.OpenConnection(serverToReconnect, listener, true);
        });
        attempt(continuing);
    }
}

}  // namespace

void SetTransferRetries(int retries, const Kavri::URI& server) {
    retriesAllowed = retries;
    serverToReconnect = server;
}

bool MendedByReconnecting(const WirnaException& failure) {
    return failure.code == Error::ConnectionFailed || failure.code == Error::TimedOut ||
           failure.code == Error::TransferFailed || failure.replyCode == kServiceClosing;
}

void RunWithRetries(const Invocation& invocation, bool resumable, bool continuing,
                    const std::function<void(bool continuing)>& attempt) {
    if (!resumable) return attempt(false);
    for (int retry = 1;; ++retry) {
        try {
            SetResume(invocation, continuing);
            return Attempt(invocation, continuing, attempt);
        } catch (const WirnaException& failure) {
            if (retry > retriesAllowed || !MendedByReconnecting(failure)) throw;
            const std::chrono::seconds pause = PauseBefore(retry);
            const RequestRunner& requests = invocation.requests;
            const std::string happened =
                DescribeFailure(failure, invocation.where, requests.DialogueOf(failure));
            invocation.requests.PrintNote(invocation.where, happened + "; trying again in " +
                                                                std::to_string(pause.count()) + " s (" +
                                                                std::to_string(retry) + " of " +
                                                                std::to_string(retriesAllowed) +
                                                                "), going on from where it stopped");
            invocation.requests.Pause(pause);
            continuing = true;
        }
    }
}

}  // namespace wirnaftp
