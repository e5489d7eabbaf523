// The request engine's one lock: a non-recursive mutex with one condition variable, the thread that holds it,
// and the stop flag; plus the scope guards the engine takes it with. Every wake-up reaches every waiter.
#pragma once

#include <atomic>
#include <chrono>

#include "WirnaFTP/Brellix/Threads.h"
#include "engine/ThreadAnnotations.h"

namespace KavriWirna {

// Throws WirnaException code 0 for a failed thread primitive: `cause` (an errno value) as protocolErrorCode
// and `what` as protocolErrorText.
[[noreturn]] void ThrowThreadFailure(int cause, const char* what);

class CAPABILITY("mutex") Monitor {
public:
    // Throws code 0 with errno when the condition variable or the mutex cannot be created.
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void Lock() ACQUIRE();
    void Unlock() RELEASE();
    // Releases the lock until the next Signal, then holds it again.
    // Throws code 0 "pthread_cond_wait() failed!" when the wait fails; the lock is still held then.
    void Wait() REQUIRES(this);
    // Wakes every waiting thread; each re-tests its own condition.
    void Signal();
    // How long a hand-over watches for the answer. A one-command operation on a loopback server takes
    // 50-100 us, a small download 200-600 us, and a sleeping thread's wake-up costs 40-90 us on a busy virtual
    // machine. A caller that posted watches for the operation's end, long enough for a small call to end
    // while it watches; the worker that finished one watches for the next post, which comes only once the
    // caller has run and made it: its wake-up and the host's own work.
    static constexpr std::chrono::microseconds kCallerSpin{1000};
    static constexpr std::chrono::microseconds kWorkerSpin{250};

    // Releases the lock, wakes every waiting thread, then watches for the next Signal without sleeping, for
    // `spin` at most, and holds the lock again. For the hand-overs between a caller and the worker,
    // whose answer usually comes sooner than a sleeping thread can be woken. Counts as a waiter throughout,
    // so the worker's end waits for it as for one inside Wait.
    void Handover(std::chrono::microseconds spin) REQUIRES(this);
    // Throws code 11 unless the calling thread holds the lock: how the worker thread proves it is inside
    // a listener call, the only place where it may use the engine's locking functions.
    void AssertOwned() const ASSERT_CAPABILITY(this);
    bool HeldByCaller() const;
    // Whether any thread is inside Wait.
    bool HasWaiters() const REQUIRES(this) { return waiters > 0; }

    // Set once, when the channel is shut down; the worker leaves its loop when it sees it.
    bool stopRequested GUARDED_BY(this) = false;

private:
    kavri_pthread_cond_t condition;
    kavri_pthread_mutex_t mutex;
    std::atomic<kavri_pthread_t> owner{0};  // the holder of `mutex`, 0 when none
    int waiters GUARDED_BY(this) = 0;       // threads inside Wait or Handover
    std::atomic<unsigned> signals{0};       // counts Signal calls, watched by Handover
};

// Holds the lock for its scope.
class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(Monitor& monitor) ACQUIRE(monitor) : monitor_(monitor) { monitor_.Lock(); }
    ~ScopedLock() RELEASE() { monitor_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Monitor& monitor_;
};

// The lock for a function that host threads and listener calls share: a host thread locks; the worker
// thread locks nothing but must already hold the lock (code 11 otherwise), since it cannot lock twice.
class SCOPED_CAPABILITY WorkerAwareLock {
public:
    WorkerAwareLock(Monitor& monitor, kavri_pthread_t workerThread) ACQUIRE(monitor);
    ~WorkerAwareLock() RELEASE();
    WorkerAwareLock(const WorkerAwareLock&) = delete;
    WorkerAwareLock& operator=(const WorkerAwareLock&) = delete;

private:
    Monitor& monitor_;
    bool locked_;
};

// Locks unless the calling thread holds the lock already: for the shutdown, which may come from any
// thread, from inside a listener call included, and must neither deadlock nor fail.
// Both hold the lock for the scope either way; the analysis cannot follow the condition inside.
class SCOPED_CAPABILITY LockUnlessHeld {
public:
    explicit LockUnlessHeld(Monitor& monitor) ACQUIRE(monitor) NO_THREAD_SAFETY_ANALYSIS
        : monitor_(monitor), locked_(!monitor.HeldByCaller()) {
        if (locked_) monitor_.Lock();
    }
    ~LockUnlessHeld() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        if (locked_) monitor_.Unlock();
    }
    LockUnlessHeld(const LockUnlessHeld&) = delete;
    LockUnlessHeld& operator=(const LockUnlessHeld&) = delete;

private:
    Monitor& monitor_;
    const bool locked_;
};

}  // namespace KavriWirna
