// The request engine under every channel: one worker thread runs the posted requests one at a time against the
// session that derives from it, admits each by its kind's use of the connection, and keeps the last failure,
// progress and the status line.
//
// Thread-safety: any thread may post, cancel and query; one lock (`monitor`) guards every field but `state`,
// which is changed under it and read without it. Listener calls come on the worker with the lock held; inside
// them the engine's functions work without locking. The session's own state is the worker's alone.
//
// Lifetime: the worker is a joinable thread of the WorkerRegistry. After Shutdown it finishes the running
// request, lets any thread still blocked in a call leave, destroys the session itself and retires; the
// registry joins it when the next worker starts, or at exit. So deleting a channel returns at once, and the
// process may exit right after: its exit waits (WorkerRegistry::kExitWaitLimit at most) until such workers
// have ended, thread-local destructors included, before libcurl's and OpenSSL's cleanup runs; it never waits
// for the worker of a live channel. The library is linked with `-z nodelete`, so a host that unloads it
// while a worker is still ending runs no unmapped code.
#pragma once

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "WirnaFTP/Brellix/Threads.h"
#include "WirnaFTP/NetChannel.h"
#include "WirnaFTP/WirnaException.h"
#include "engine/Monitor.h"
#include "engine/ProcessSetup.h"
#include "engine/WorkerRegistry.h"
#include "private/Request.h"

namespace KavriWirna {

// `Interface` is the channel interface the engine implements, `Channel` the type requests run on (a request's
// Execute receives the engine as a `Channel&`), `Exception` the failure type it keeps and rethrows by copy.
template <class Interface, class Channel, class Exception>
class RequestProcessor : public Interface {
public:
    // Builds the lock, prepares the process once (libcurl's initialisation: code 0 or 1, see PrepareProcess)
    // and starts the worker. Throws code 0 with errno when a thread primitive fails.
    explicit RequestProcessor(NetChannel* outerChannel);
    // Runs on the worker after Shutdown; on another thread only when building the session failed or the
    // worker ended on a failed wait, and then it first waits for the worker to be gone.
    ~RequestProcessor() override;
    RequestProcessor(const RequestProcessor&) = delete;
    RequestProcessor& operator=(const RequestProcessor&) = delete;

    // Marks the current request cancelled; a queued one is first allowed to start. Returns at once when there
    // is none; never waits for the request to end. On the worker: only inside a listener call (code 11 otherwise).
    void Cancel() override;
    // Throws a copy of the last request's failure if the last request failed. Code 11 on the worker outside
    // a listener call.
    void ThrowLastError() override;
    // The current request's description, or "No Operation", "n/a", "n/a". Code 11 as ThrowLastError.
    void DescribeRequest(std::string& operation, std::string& source, std::string& target) override;
    // The last published figures; 0.0 and -1.0 from the start of each request until it reports. Code 11 as above.
    void GetProgress(double& done, double& total) override;
    // The last published status line, kept across requests. Code 11 as above.
    void GetStatusText(std::string& text) override;

    // Accepts `request` into the single slot, or destroys it and throws: 10 when its kind needs a connection
    // and there is none, 9 when it opens one while connected, 11 while another request is in the engine, 12 for a
    // blocking post from inside a listener call, code 0 when the worker has ended on a failed wait. A blocking
    // post then waits for its own request and throws a copy of that request's failure.
    virtual void PostRequest(std::unique_ptr<Request<Channel>> request, bool background);
    // Called at the end of every cancel that marked a request.
    virtual void OnCancel() {}
    // Whether a cancel of the running request is pending; lock-free, for the session's callbacks.
    virtual bool IsCancelRequested() const { return state == CancelRequested; }

    // Cancels the current request and stops the worker, which the process's exit then waits for; returns at
    // once. Any thread, listener calls included.
    void Shutdown() noexcept;
    // Publish from the session's callbacks (worker thread, lock free): the value is stored, then the current
    // request's listener is told. Both throw code 2, and tell nobody, while a cancel is pending.
    void SetProgress(double done, double total);
    void SetStatusText(std::string_view text) { SetStatusText(text, {}); }
    // The line `text` followed by `continuation`, assembled in the stored line's own memory.
    void SetStatusText(std::string_view text, std::string_view continuation);
    // The channel listeners receive: the delegator that owns the session.
    NetChannel* OuterChannel() const { return outerChannel; }

protected:
    // Tells the listener of `request` (the current request when null) about `event`, swallowing what it
    // throws; throws code 2 instead while a cancel is pending, except for the final failure report of a
    // cancelled request.
    void Notify(int event, Request<Channel>* request = nullptr) REQUIRES(monitor);
    void ThrowIfCancelled() const {
        if (state == CancelRequested) throw Exception(Error::Cancelled);
    }
    // The session's connection became usable (an OpenConnection that succeeds) or ended: what admission
    // reads for the kinds that need or open one. Worker thread, outside listener calls.
    void SetConnected(bool isConnected) EXCLUDES(monitor) {
        ScopedLock lock(monitor);
        connected = isConnected;
    }

private:
    enum RequestState : int { RequestQueued = 0, RequestRunning = 1, CancelRequested = 2 };

    // The result a blocking caller waits for, on the caller's stack; filled by the worker under the lock.
    struct Outcome {
        bool done = false;
        std::optional<Exception> failure;
    };

    static void* WorkerEntry(void* engine);
    void Run();
    bool AwaitWork() REQUIRES(monitor);
    void RunCurrentRequest() REQUIRES(monitor);
    std::optional<Exception> Execute(Request<Channel>& request) EXCLUDES(monitor);
    void Finish(Request<Channel>* request, const std::optional<Exception>& failure) REQUIRES(monitor);
    void EndWorker() RELEASE(monitor);
    void AwaitWorkerEnd() noexcept EXCLUDES(monitor);
    void Admit(const Request<Channel>& request) const REQUIRES(monitor);
    void Accept(std::unique_ptr<Request<Channel>> request) REQUIRES(monitor);
    bool MarkCancelled() REQUIRES(monitor);
    void ReleaseBlockedCaller(const Exception* failure) REQUIRES(monitor);
    bool OnWorkerThread() const { return kavri_pthread_equal(kavri_pthread_self(), workerThread) != 0; }
    static Exception CaughtFailure();

    NetChannel* const outerChannel;
    Monitor monitor;
    kavri_pthread_t workerThread{};
    Exception lastError GUARDED_BY(monitor){Error::Unclassified};
    bool connected GUARDED_BY(monitor) = false;  // the session's word, by SetConnected
    bool hasError GUARDED_BY(monitor) = false;
    std::atomic<int> state{RequestQueued};  // written under the lock, read anywhere
    // Owned; read by the worker without the lock while the request runs.
    Request<Channel>* currentRequest GUARDED_BY(monitor) = nullptr;
    double progressDone GUARDED_BY(monitor) = 0.0;
    double progressTotal GUARDED_BY(monitor) = -1.0;
    std::string statusText GUARDED_BY(monitor);
    // The waiting caller of the current request, if it was posted blocking.
    Outcome* blockedCaller GUARDED_BY(monitor) = nullptr;
    // Counts accepted requests, so that a Cancel waiting for a start cancels no later request.
    unsigned long requestSerial GUARDED_BY(monitor) = 0;
    int cancelsAwaitingStart GUARDED_BY(monitor) = 0;  // Cancel calls waiting for a queued request to start
    bool workerRunning GUARDED_BY(monitor) = true;  // the worker is in Run
    // The engine is destroyed by another thread, which waits for the worker to leave.
    bool destroyedElsewhere GUARDED_BY(monitor) = false;
    std::optional<Exception> workerFailure GUARDED_BY(monitor);  // why the worker ended without a stop
};

template <class Interface, class Channel, class Exception>
RequestProcessor<Interface, Channel, Exception>::RequestProcessor(NetChannel* outerChannel)
    : outerChannel(outerChannel) {
    PrepareProcess();
    if (WorkerRegistry::Instance().Start(&workerThread, WorkerEntry, this) < 0)
        ThrowThreadFailure(errno, "Failed on pthread_create. protocolErrorCode is errno.");
}

template <class Interface, class Channel, class Exception>
RequestProcessor<Interface, Channel, Exception>::~RequestProcessor() {
    if (!OnWorkerThread()) AwaitWorkerEnd();
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::AwaitWorkerEnd() noexcept {
    WorkerRegistry::Instance().MarkShuttingDown(workerThread);
    ScopedLock lock(monitor);
    if (!workerRunning) return;
    destroyedElsewhere = true;
    monitor.stopRequested = true;
    monitor.Signal();
    while (workerRunning) monitor.Wait();
}

template <class Interface, class Channel, class Exception>
void* RequestProcessor<Interface, Channel, Exception>::WorkerEntry(void* engine) {
    static_cast<RequestProcessor*>(engine)->Run();
    return nullptr;
}

// The worker holds the lock throughout, except while a request executes and while it waits.
template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::Run() {
    monitor.Lock();
    while (AwaitWork()) RunCurrentRequest();
    EndWorker();
}

// False when the worker is to end: a stop, or a failed wait, which nobody could be told about. The worker
// then ends without touching the session, and later posts report the failure instead of hanging.
template <class Interface, class Channel, class Exception>
bool RequestProcessor<Interface, Channel, Exception>::AwaitWork() {
    try {
        while (!monitor.stopRequested && !currentRequest) monitor.Wait();
    } catch (...) {
        workerFailure.emplace(CaughtFailure());
        return false;
    }
    return !monitor.stopRequested;
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::RunCurrentRequest() {
    Request<Channel>* const request = currentRequest;
    progressDone = 0.0;
    progressTotal = -1.0;
    state = RequestRunning;
    Notify(RequestStarted, request);
    hasError = false;
    // Only a Cancel waits for the start; waking the blocked caller here would cost it a wake-up for nothing.
    if (cancelsAwaitingStart > 0) monitor.Signal();
    monitor.Unlock();
    const std::optional<Exception> failure = Execute(*request);
    monitor.Lock();
    Finish(request, failure);
}

template <class Interface, class Channel, class Exception>
std::optional<Exception> RequestProcessor<Interface, Channel, Exception>::Execute(Request<Channel>& request) {
    try {
        ThrowIfCancelled();
        request.Execute(*this);
        return std::nullopt;
    } catch (...) {
        return CaughtFailure();
    }
}

// Called inside a catch block: the caught failure as the engine records it.
template <class Interface, class Channel, class Exception>
Exception RequestProcessor<Interface, Channel, Exception>::CaughtFailure() {
    try {
        try {
            throw;
        } catch (const Exception& failure) {
            return failure;
        }
    } catch (const std::bad_alloc& failure) {
        Exception outOfMemory(Error::OutOfMemory);
        outOfMemory.message = failure.what();
        return outOfMemory;
    } catch (...) {
    }
    return Exception(Error::Unclassified);
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::Finish(Request<Channel>* request,
                                                             const std::optional<Exception>& failure) {
    if (failure) {
        lastError = *failure;
        hasError = true;
    }
    // A cancelled request is reported as cancelled, also when it completed or failed otherwise.
    if (state == CancelRequested && !(hasError && lastError.code == Error::Cancelled)) {
        lastError = Exception(Error::Cancelled);
        hasError = true;
    }
    // A background request frees the slot before its final event, so the listener may post the next one;
    // a blocking one after it, so that its caller returns only once the listener has been told.
    if (request->background) currentRequest = nullptr;
    Notify(hasError ? RequestFailed : RequestSucceeded, request);
    if (!request->background) {
        ReleaseBlockedCaller(hasError ? &lastError : nullptr);
        currentRequest = nullptr;
    }
    delete request;
    monitor.Handover(Monitor::kWorkerSpin);
}

// The worker's end. After a stop it destroys the session, once every thread still blocked in a call has left
// (unless another thread destroys the engine and waits for this one); after a failed wait Shutdown does.
template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::EndWorker() {
    // A request posted from inside the last final event, or left by a failed wait, never runs.
    if (currentRequest) {
        const Exception dropped = workerFailure ? *workerFailure : Exception(Error::Cancelled);
        ReleaseBlockedCaller(&dropped);
        delete currentRequest;
        currentRequest = nullptr;
    }
    bool destroySession = monitor.stopRequested && !destroyedElsewhere;
    try {
        while (destroySession && monitor.HasWaiters()) monitor.Wait();
    } catch (...) {
        destroySession = false;  // left undestroyed rather than destroyed under a waiting thread
    }
    workerRunning = false;
    monitor.Signal();
    monitor.Unlock();
    if (destroySession) delete this;
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::ReleaseBlockedCaller(const Exception* failure) {
    if (!blockedCaller) return;
    if (failure) blockedCaller->failure = *failure;
    blockedCaller->done = true;
    blockedCaller = nullptr;
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::Admit(const Request<Channel>& request) const {
    if (workerFailure) throw *workerFailure;
    const ConnectionUse use = request.kind.connection;
    if (!connected && use == ConnectionUse::Needs) throw Exception(Error::NotConnected);
    if (connected && use == ConnectionUse::Opens) throw Exception(Error::AlreadyConnected);
    if (currentRequest) throw Exception(Error::Busy);
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::Accept(std::unique_ptr<Request<Channel>> request) {
    currentRequest = request.release();
    ++requestSerial;
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::PostRequest(std::unique_ptr<Request<Channel>> request,
                                                                  bool background) {
    if (OnWorkerThread()) {
        // Only from inside a listener call. The worker finds the request when it returns to its loop.
        monitor.AssertOwned();
        Admit(*request);
        if (!background) throw Exception(Error::InvalidArgument);  // it would wait for itself
        Accept(std::move(request));
        return;
    }
    ScopedLock lock(monitor);
    Admit(*request);
    Outcome outcome;
    state = RequestQueued;
    Accept(std::move(request));
    if (background) {
        monitor.Signal();
        return;
    }
    blockedCaller = &outcome;
    try {
        monitor.Handover(Monitor::kCallerSpin);
        while (!outcome.done) monitor.Wait();
    } catch (...) {
        if (blockedCaller == &outcome) blockedCaller = nullptr;
        throw;
    }
    if (outcome.failure) throw *outcome.failure;
}

template <class Interface, class Channel, class Exception>
bool RequestProcessor<Interface, Channel, Exception>::MarkCancelled() {
    if (!currentRequest) return false;
    state = CancelRequested;
    return true;
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::Cancel() {
    if (OnWorkerThread()) {
        monitor.AssertOwned();
        if (!MarkCancelled()) return;
    } else {
        ScopedLock lock(monitor);
        const unsigned long serial = requestSerial;
        ++cancelsAwaitingStart;
        try {
            while (currentRequest && requestSerial == serial && state == RequestQueued) monitor.Wait();
        } catch (...) {
            --cancelsAwaitingStart;
            throw;
        }
        --cancelsAwaitingStart;
        if (requestSerial != serial || !MarkCancelled()) return;
    }
    OnCancel();
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::Shutdown() noexcept {
    WorkerRegistry::Instance().MarkShuttingDown(workerThread);
    const bool onWorker = OnWorkerThread();
    if (!onWorker) {
        try {
            Cancel();
        } catch (...) {
            // A failed wait leaves the request uncancelled; the stop below still ends the worker after it.
        }
    }
    bool workerGone;
    {
        LockUnlessHeld lock(monitor);
        if (onWorker && MarkCancelled()) OnCancel();
        monitor.stopRequested = true;
        monitor.Signal();
        workerGone = !workerRunning;
    }
    if (workerGone) delete this;
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::ThrowLastError() {
    std::optional<Exception> failure;
    {
        WorkerAwareLock lock(monitor, workerThread);
        if (hasError) failure = lastError;
    }
    if (failure) throw *failure;
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::Notify(int event, Request<Channel>* request) {
    monitor.AssertOwned();
    if (!(event == RequestFailed && lastError.code == Error::Cancelled)) ThrowIfCancelled();
    Request<Channel>* const target = request ? request : currentRequest;
    if (!target || !target->listener) return;
    try {
        target->listener->OnChannelEvent(outerChannel, event);
    } catch (...) {
        // The host's exceptions never disturb the engine.
    }
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::SetProgress(double done, double total) {
    ScopedLock lock(monitor);
    progressDone = done;
    progressTotal = total;
    Notify(ProgressChanged);
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::SetStatusText(std::string_view text,
                                                                   std::string_view continuation) {
    ScopedLock lock(monitor);
    statusText.assign(text).append(continuation);
    Notify(StatusChanged);
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::DescribeRequest(std::string& operation, std::string& source,
                                                                      std::string& target) {
    WorkerAwareLock lock(monitor, workerThread);
    if (currentRequest) {
        currentRequest->Describe(operation, source, target);
        return;
    }
    operation = "No Operation";
    source = "n/a";
    target = "n/a";
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::GetProgress(double& done, double& total) {
    WorkerAwareLock lock(monitor, workerThread);
    done = progressDone;
    total = progressTotal;
}

template <class Interface, class Channel, class Exception>
void RequestProcessor<Interface, Channel, Exception>::GetStatusText(std::string& text) {
    WorkerAwareLock lock(monitor, workerThread);
    text = statusText;
}

}  // namespace KavriWirna
