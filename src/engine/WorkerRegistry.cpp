/*
 * Runs each worker through a wrapper that marks its list record retired once the entry function
 * has returned. One mutex guards the list and the phases, which only move forward. Starting a
 * worker and the process exit both collect the retired records and join them, the exit after
 * waiting on the condition variable for those shutting down.
 */
#include "engine/WorkerRegistry.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>

namespace KavriWirna {

WorkerRegistry& WorkerRegistry::Instance() {
    // A throw from the initialiser leaves the static unset, so the next call tries again.
    static WorkerRegistry* const registry = [] {
        auto* const created = new WorkerRegistry;
        if (pthread_atfork(LockForFork, UnlockInParent, ForgetInChild) != 0) {
            delete created;
            throw std::bad_alloc();
        }
        return created;
    }();
    return *registry;
}

int WorkerRegistry::Start(kavri_pthread_t* worker, void* (*entry)(void*), void* argument) {
    JoinRetired();
    MutexLock lock(mutex_);
    // The new worker cannot retire before its record is complete: retiring takes the lock.
    const auto record = workers_.insert(workers_.end(), Worker{entry, argument});
    // List nodes keep their address, even when spliced into another list, so the pointer given to
    // the thread stays valid until its record is erased.
    if (kavri_pthread_create(&record->thread, nullptr, RunThenRetire, &*record) < 0) {
        const int cause = errno;
        workers_.erase(record);
        errno = cause;
        return -1;
    }
    *worker = record->thread;
    return 0;
}

void* WorkerRegistry::RunThenRetire(void* worker) {
    Worker& record = *static_cast<Worker*>(worker);
    void* const result = record.entry(record.argument);
    Instance().Retire(record);
    return result;
}

// The worker's last act: after it, the record may be joined and erased at any moment.
void WorkerRegistry::Retire(Worker& worker) {
    MutexLock lock(mutex_);
    worker.phase = Phase::Retired;
    retired_.notify_all();
}

void WorkerRegistry::MarkShuttingDown(kavri_pthread_t worker) noexcept {
    MutexLock lock(mutex_);
    // Only a running worker changes phase: turning a retired one back would make the exit wait its
    // full 10 s for a retirement that has already happened.
    for (Worker& record : workers_)
        if (record.phase == Phase::Running && kavri_pthread_equal(record.thread, worker))
            record.phase = Phase::ShuttingDown;
}

void WorkerRegistry::JoinAtExit() {
    const kavri_pthread_t self = kavri_pthread_self();
    const auto deadline = std::chrono::steady_clock::now() + kExitWaitLimit;
    {
        MutexLock lock(mutex_);
        // One retirement may leave others pending, so each wake-up tests again; a passed deadline
        // ends the loop.
        while (AnyShuttingDownBut(self) && mutex_.WaitUntil(retired_, deadline)) {
        }
    }
    JoinRetired();
}

bool WorkerRegistry::AnyShuttingDownBut(kavri_pthread_t self) const {
    return std::any_of(workers_.begin(), workers_.end(), [&](const Worker& record) {
        return record.phase == Phase::ShuttingDown && !kavri_pthread_equal(record.thread, self);
    });
}

// The joins run outside the lock: a retired worker may still be running its thread-local destructors.
void WorkerRegistry::JoinRetired() {
    std::list<Worker> retired;
    {
        MutexLock lock(mutex_);
        for (auto record = workers_.begin(); record != workers_.end();) {
            // Read before the splice, after which the record's successor would be looked up in the
            // other list.
            const auto next = std::next(record);
            if (record->phase == Phase::Retired) retired.splice(retired.end(), workers_, record);
            record = next;
        }
    }
    for (const Worker& record : retired) kavri_pthread_join(record.thread, nullptr);
}

void WorkerRegistry::LockForFork() { Instance().mutex_.Lock(); }

void WorkerRegistry::UnlockInParent() { Instance().mutex_.Unlock(); }

void WorkerRegistry::ForgetInChild() {
    WorkerRegistry& registry = Instance();
    registry.workers_.clear();
    registry.mutex_.Unlock();
}

}  // namespace KavriWirna
