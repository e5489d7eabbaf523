// The request engine's one lock: a non-recursive mutex with one condition variable, the thread that holds it,
// and the stop flag; plus the scope guards the engine takes it with. Every wake-up reaches every waiter.
#pragma once

#include <atomic>

#include "WirnaFTP/Brellix/Threads.h"

namespace KavriWirna {

// Throws WirnaException code 0 for a failed thread primitive: `cause` (an errno value) as protocolErrorCode
// and `what` as protocolErrorText.
[[noreturn]] void ThrowThreadFailure(int cause, const char* what);

class Monitor {
public:
    // Throws code 0 with errno when the condition variable or the mutex cannot be created.
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void Lock();    // ACQUIRE()
    void Unlock();  // RELEASE()
    // Releases the lock until the next Signal, then holds it again. REQUIRES(this)
    // Throws code 0 "pthread_cond_wait() failed!" when the wait fails; the lock is still held then.
    void Wait();
    // Wakes every waiting thread; each re-tests its own condition.
    void Signal();
    // Throws code 11 unless the calling thread holds the lock: how the worker thread proves it is inside
    // a listener call, the only place where it may use the engine's locking functions.
    void AssertOwned() const;
    bool HeldByCaller() const;
    // Whether any thread is inside Wait. REQUIRES(this)
    bool HasWaiters() const { return waiters > 0; }

    // Set once, when the channel is shut down; the worker leaves its loop when it sees it. GUARDED_BY(this)
    bool stopRequested = false;

private:
    kavri_pthread_cond_t condition;
    kavri_pthread_mutex_t mutex;
    std::atomic<kavri_pthread_t> owner{0};  // the holder of `mutex`, 0 when none
    int waiters = 0;                        // threads inside Wait. GUARDED_BY(this)
};

// Holds the lock for its scope.
class ScopedLock {
public:
    explicit ScopedLock(Monitor& monitor) : monitor_(monitor) { monitor_.Lock(); }
    ~ScopedLock() { monitor_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Monitor& monitor_;
};

// The lock for a function that host threads and listener calls share: a host thread locks; the worker
// thread locks nothing but must already hold the lock (code 11 otherwise), since it cannot lock twice.
class WorkerAwareLock {
public:
    WorkerAwareLock(Monitor& monitor, kavri_pthread_t workerThread);
    ~WorkerAwareLock();
    WorkerAwareLock(const WorkerAwareLock&) = delete;
    WorkerAwareLock& operator=(const WorkerAwareLock&) = delete;

private:
    Monitor& monitor_;
    bool locked_;
};

// Locks unless the calling thread holds the lock already: for the shutdown, which may come from any
// thread, from inside a listener call included, and must neither deadlock nor fail.
class LockUnlessHeld {
public:
    explicit LockUnlessHeld(Monitor& monitor) : monitor_(monitor), locked_(!monitor.HeldByCaller()) {
        if (locked_) monitor_.Lock();
    }
    ~LockUnlessHeld() {
        if (locked_) monitor_.Unlock();
    }
    LockUnlessHeld(const LockUnlessHeld&) = delete;
    LockUnlessHeld& operator=(const LockUnlessHeld&) = delete;

private:
    Monitor& monitor_;
    const bool locked_;
};

}  // namespace KavriWirna
