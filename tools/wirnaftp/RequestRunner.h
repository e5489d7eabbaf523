// Runs channel requests in the background and waits for each on the calling thread, as an interactive host
// does. The listener runs on the channel's worker with the channel's lock held, so it only copies what the
// worker reports into this object's queue; the waiting thread prints it and cancels on an interrupt.
// Run belongs to one thread (the main thread); Interrupt may come from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <WirnaFTP/WirnaFTP.h>

#include "ErrorText.h"
#include "RequestStatus.h"

namespace wirnaftp {

class RequestRunner : private KavriWirna::NetChannelListener {
public:
    // A transfer shows the progress bar; a failure of the connect is described as the connect's (DialogueOf).
    enum class Kind { Plain, Transfer, Connect };
    // Posts a request on the channel with the given listener and `background` true.
    using Post = std::function<void(KavriWirna::NetChannel& channel, KavriWirna::NetChannelListener* listener)>;

    RequestRunner(KavriWirna::NetChannel& channel, RequestStatus& output);
    // The listener outlives its request: a request still in flight (Run left by an exception) is cancelled
    // and waited for.
    ~RequestRunner() override;
    RequestRunner(const RequestRunner&) = delete;
    RequestRunner& operator=(const RequestRunner&) = delete;

    // Posts one request and returns once its final event has arrived, having printed every status line
    // it reported; throws its failure as WirnaException. After an interrupt nothing more is posted: the
    // running request is cancelled and this throws code 2 (Cancelled), whatever the request's outcome.
    // `label` names a transfer on its progress bar.
    void Run(const Post& post, Kind kind = Kind::Plain, const TransferLabel& label = {});

    // A line about `what` that does not end its command, through the status output this runner reports to.
    void PrintNote(const std::string& what, const std::string& happened) { output_.PrintNote(what, happened); }

    // After Run: what the server said of `failure`: the text of its last reply to that request (at most 256
    // bytes, without the code) when its code is `failure`'s reply code, else ""; the verb of the last
    // command that request sent ("" for none), e.g. "PROT"; and whether that request was the connect.
    Dialogue DialogueOf(const KavriWirna::WirnaException& failure) const;
    // After Run: the status lines of that request that are no part of the dialogue, such as a listing's count
    // of the entries it dropped (the first few, each at most 256 bytes).
    std::vector<std::string> Notes() const;

    // Any thread: `bytes` more were read from a source whose size nobody knows (a pipe), for which the
    // channel reports no figures. Shown as the transfer's progress.
    void CountRead(size_t bytes);

    // Any thread: cancels the running request and refuses later ones.
    void Interrupt();
    // Waits `pause`, less when interrupted; then throws code 2 (Cancelled) after an interrupt, as Run does.
    void Pause(std::chrono::milliseconds pause);
    // Main thread, between requests: takes requests again after an interrupt, for the next command of a shell.
    void Rearm();

private:
    void OnChannelEvent(KavriWirna::NetChannel* channel, int event) override;
    void ThrowIfInterrupted() const;  // with mutex_ held

    KavriWirna::NetChannel& channel_;
    RequestStatus& output_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Filled by the listener, emptied by Run; all of it under mutex_.
    std::deque<std::string> lines_;
    static constexpr size_t kMaxNotes = 8;
    std::vector<std::string> notes_;
    std::string lastVerb_;
    std::string lastReplyText_;  // the last reply line's text and code
    int lastReplyCode_ = 0;
    bool connecting_ = false;  // the request runs as Kind::Connect
    bool progressChanged_ = false;
    double done_ = 0;
    double total_ = -1;
    double counted_ = 0;  // CountRead's bytes of this request
    bool inFlight_ = false;  // posted, final event not yet taken by Run
    bool finished_ = false;
    std::optional<KavriWirna::WirnaException> failure_;
    bool interrupted_ = false;
    bool cancelSent_ = false;
};

}  // namespace wirnaftp
