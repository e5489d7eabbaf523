// A plain mutex and its scope guard, annotated for clang's thread-safety analysis (the standard library's
// own types carry no annotations). For the process-wide records and the session's location text.
#pragma once

#include <condition_variable>
#include <mutex>

#include "engine/ThreadAnnotations.h"

namespace KavriWirna {

class CAPABILITY("mutex") Mutex {
public:
    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }
    // Releases the lock until `condition` is notified, then holds it again.
    void Wait(std::condition_variable& condition) REQUIRES(this) {
        std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
        condition.wait(lock);
        lock.release();
    }
    // The same, at most until `deadline`; false when it passed.
    template <class Deadline>
    bool WaitUntil(std::condition_variable& condition, const Deadline& deadline) REQUIRES(this) {
        std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
        const bool notified = condition.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return notified;
    }

private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() RELEASE() { mutex_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace KavriWirna
