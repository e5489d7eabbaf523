#include "engine/Monitor.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "WirnaFTP/WirnaException.h"

namespace KavriWirna {

void ThrowThreadFailure(int cause, const char* what) {
    WirnaException failure(Error::Unclassified);
    failure.protocolErrorCode = cause;
    failure.protocolErrorText = what;
    throw failure;
}

Monitor::Monitor() {
    if (kavri_pthread_cond_init(&condition, nullptr) < 0)
        ThrowThreadFailure(errno, "Failed on pthread_cond_init. protocolErrorCode is errno.");
    if (kavri_pthread_mutex_init(&mutex, nullptr) < 0) {
        // Saved first because the destroy call may change errno. The condition is destroyed here
        // since a throwing constructor never reaches the destructor.
        const int cause = errno;
        kavri_pthread_cond_destroy(&condition);
        ThrowThreadFailure(cause, "Failed on pthread_mutex_init. protocolErrorCode is errno.");
    }
}

Monitor::~Monitor() {
    kavri_pthread_mutex_destroy(&mutex);
    kavri_pthread_cond_destroy(&condition);
}

void Monitor::Lock() {
    kavri_pthread_mutex_lock(&mutex);
    owner = kavri_pthread_self();
}

void Monitor::Unlock() {
    // Cleared while still locked; done after the unlock, it could wipe out the next holder's id.
    owner = 0;
    kavri_pthread_mutex_unlock(&mutex);
}

void Monitor::Wait() {
    // Callers must recheck their condition in a loop, as any Signal wakes every waiter.
    ++waiters;
    owner = 0;
    const int result = kavri_pthread_cond_wait(&condition, &mutex);
    owner = kavri_pthread_self();
    --waiters;
    // After the stop, the worker waits for the last waiter to leave before it destroys the engine.
    if (stopRequested) Signal();
    if (result != 0) {
        WirnaException failure(Error::Unclassified);
        failure.message = "pthread_cond_wait() failed!";
        // A fixed location, not this file's, that hosts may match on: the failure is the request engine's wait.
        failure.sourceFile = "..\\private\\RequestProcessor";
        failure.sourceLine = 457;
        throw failure;
    }
}

void Monitor::Signal() {
    signals.fetch_add(1, std::memory_order_release);
    // Broadcast, because threads waiting for different things share this condition and waking just
    // one could pick the wrong one.
    kavri_pthread_cond_broadcast(&condition);
}

// The watching loop yields its CPU each turn instead of pausing: under a hypervisor a pausing loop is taken
// for a waiting one and descheduled, while a yield only lets a thread that needs this CPU (the worker, a
// server on the same machine) run first.
void Monitor::Handover(std::chrono::microseconds spin) {
    ++waiters;
    const unsigned seen = signals.load(std::memory_order_relaxed) + 1;
    Unlock();
    Signal();
    const auto limit = std::chrono::steady_clock::now() + spin;
    while (signals.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    Lock();
    --waiters;
    if (stopRequested) Signal();
}

void Monitor::AssertOwned() const {
    if (!HeldByCaller()) throw WirnaException(Error::Busy);
}

// Needs no lock: only the calling thread ever stores its own id, so a match cannot go stale.
bool Monitor::HeldByCaller() const { return kavri_pthread_equal(owner.load(), kavri_pthread_self()) != 0; }

WorkerAwareLock::WorkerAwareLock(Monitor& monitor, kavri_pthread_t workerThread) NO_THREAD_SAFETY_ANALYSIS
    : monitor_(monitor), locked_(kavri_pthread_equal(kavri_pthread_self(), workerThread) == 0) {
    // The worker already holds the lock inside a listener call, and locking again could deadlock;
    // elsewhere on the worker the assertion throws.
    if (locked_)
        monitor_.Lock();
    else
        monitor_.AssertOwned();
}

WorkerAwareLock::~WorkerAwareLock() NO_THREAD_SAFETY_ANALYSIS {
    if (locked_) monitor_.Unlock();
}

}  // namespace KavriWirna
