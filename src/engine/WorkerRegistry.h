// The process's record of the channels' worker threads, so that every worker is joined: a worker announces
// its retirement as its last act, and retired workers are joined when the next worker starts and at exit.
// Thread-safe. The exit waits only for workers whose channel is gone; no thread ever joins itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>

#include "WirnaFTP/Brellix/Threads.h"
#include "engine/Mutex.h"

namespace KavriWirna {

class WorkerRegistry {
public:
    // How long the exit waits for the workers of deleted channels. Such a worker ends within a few seconds:
    // the cancel reaches libcurl through the progress callback at least once a second, and the QUIT that the
    // session sends when it is destroyed waits 4 s at most. A worker still running after this is left behind.
    static constexpr std::chrono::seconds kExitWaitLimit{10};

    // The process's registry, created on first use and never destroyed: workers may retire while the
    // process exits. A forked child starts with an empty record, since none of its parent's threads exists
    // in it. Throws std::bad_alloc when the fork handlers cannot be registered.
    static WorkerRegistry& Instance();

    // Joins the workers that have retired, then runs `entry(argument)` on a new joinable worker, which
    // retires when `entry` returns. Returns 0, or -1 with the cause in errno when the thread cannot be
    // created (`*worker` is then unchanged); std::bad_alloc before any thread exists.
    int Start(kavri_pthread_t* worker, void* (*entry)(void*), void* argument) EXCLUDES(mutex_);
    // The worker's channel is gone: it is ending, and the exit waits for it. A retired or unknown worker is
    // left as it is.
    void MarkShuttingDown(kavri_pthread_t worker) noexcept EXCLUDES(mutex_);
    // For the process exit: waits up to kExitWaitLimit until every shutting-down worker other than the
    // calling thread has retired, then joins every retired worker. Workers of live channels are left running.
    void JoinAtExit() EXCLUDES(mutex_);

private:
    enum class Phase { Running, ShuttingDown, Retired };
    struct Worker {
        void* (*entry)(void*);
        void* argument;
        kavri_pthread_t thread{};
        Phase phase = Phase::Running;
    };

    WorkerRegistry() = default;
    static void* RunThenRetire(void* worker);
    void Retire(Worker& worker) EXCLUDES(mutex_);
    void JoinRetired() EXCLUDES(mutex_);
    bool AnyShuttingDownBut(kavri_pthread_t self) const REQUIRES(mutex_);
    // Fork handlers: the lock is held across the fork, so the child gets a consistent record to clear.
    static void LockForFork() NO_THREAD_SAFETY_ANALYSIS;
    static void UnlockInParent() NO_THREAD_SAFETY_ANALYSIS;
    static void ForgetInChild() NO_THREAD_SAFETY_ANALYSIS;

    Mutex mutex_;
    std::condition_variable retired_;                 // a worker retired
    std::list<Worker> workers_ GUARDED_BY(mutex_);  // every worker not yet joined
};

}  // namespace KavriWirna
