// Tests of the kavri_pthread_ wrappers: failures reported as promised, thread identity, broadcast.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "WirnaFTP/Brellix/Threads.h"

namespace {

void* RecordSelf(void* argument) {
    *static_cast<kavri_pthread_t*>(argument) = kavri_pthread_self();
    return nullptr;
}

TEST(ThreadsTest, FailedCreateReturnsMinusOneWithTheCauseInErrno) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // A stack larger than any address space: the attribute is accepted, the creation cannot succeed.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, static_cast<size_t>(1) << 62), 0);
    kavri_pthread_t thread;
    kavri_pthread_t seen{};
    errno = 0;
    EXPECT_EQ(kavri_pthread_create(&thread, &attributes, RecordSelf, &seen), -1);
    EXPECT_NE(errno, 0);
    pthread_attr_destroy(&attributes);
}

TEST(ThreadsTest, SelfOnTheNewThreadEqualsTheHandleCreateFilledIn) {
    kavri_pthread_t thread;
    kavri_pthread_t seen{};
    ASSERT_EQ(kavri_pthread_create(&thread, nullptr, RecordSelf, &seen), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_TRUE(kavri_pthread_equal(seen, thread));
    EXPECT_FALSE(kavri_pthread_equal(seen, kavri_pthread_self()));
}

TEST(ThreadsTest, InitialisationSucceedsWithZero) {
    kavri_pthread_mutex_t mutex;
    kavri_pthread_cond_t condition;
    EXPECT_EQ(kavri_pthread_mutex_init(&mutex, nullptr), 0);
    EXPECT_EQ(kavri_pthread_cond_init(&condition, nullptr), 0);
    kavri_pthread_cond_destroy(&condition);
    kavri_pthread_mutex_destroy(&mutex);
}

#if !defined(__SANITIZE_THREAD__)
// ThreadSanitizer reports the deliberate misuse itself.
TEST(ThreadsTest, CondWaitReportsTheErrorNumber) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    kavri_pthread_mutex_t mutex;
    ASSERT_EQ(kavri_pthread_mutex_init(&mutex, &attributes), 0);
    kavri_pthread_cond_t condition;
    ASSERT_EQ(kavri_pthread_cond_init(&condition, nullptr), 0);
    EXPECT_EQ(kavri_pthread_cond_wait(&condition, &mutex), EPERM);  // the mutex is not held
    kavri_pthread_cond_destroy(&condition);
    kavri_pthread_mutex_destroy(&mutex);
    pthread_mutexattr_destroy(&attributes);
}
#endif

// Waiters on one kavri condition. They announce their arrival on a second kavri condition under the
// same mutex, and their wake-up through a std condition whose mutex is never held with the other.
struct WaitingRoom {
    kavri_pthread_mutex_t mutex;
    kavri_pthread_cond_t condition;
    kavri_pthread_cond_t arrived;
    int waiting = 0;
    bool released = false;
    std::mutex reportMutex;
    std::condition_variable reported;
    int woken = 0;

    WaitingRoom() {
        kavri_pthread_mutex_init(&mutex, nullptr);
        kavri_pthread_cond_init(&condition, nullptr);
        kavri_pthread_cond_init(&arrived, nullptr);
    }
    ~WaitingRoom() {
        kavri_pthread_cond_destroy(&arrived);
        kavri_pthread_cond_destroy(&condition);
        kavri_pthread_mutex_destroy(&mutex);
    }

    static void* Wait(void* argument) {
        auto* room = static_cast<WaitingRoom*>(argument);
        kavri_pthread_mutex_lock(&room->mutex);
        ++room->waiting;
        kavri_pthread_cond_signal(&room->arrived);
        while (!room->released) kavri_pthread_cond_wait(&room->condition, &room->mutex);
        kavri_pthread_mutex_unlock(&room->mutex);
        std::lock_guard<std::mutex> lock(room->reportMutex);
        ++room->woken;
        room->reported.notify_all();
        return nullptr;
    }
};

TEST(ThreadsTest, BroadcastWakesEveryWaiter) {
    constexpr int kWaiters = 3;
    WaitingRoom room;
    kavri_pthread_t threads[kWaiters];
    for (auto& thread : threads) ASSERT_EQ(kavri_pthread_create(&thread, nullptr, WaitingRoom::Wait, &room), 0);
    kavri_pthread_mutex_lock(&room.mutex);
    while (room.waiting < kWaiters) kavri_pthread_cond_wait(&room.arrived, &room.mutex);
    // Every waiter has arrived and released the mutex, which it does only inside its wait.
    room.released = true;
    kavri_pthread_cond_broadcast(&room.condition);
    kavri_pthread_mutex_unlock(&room.mutex);
    bool allWoken;
    {
        // The time limit only bounds a failure: one broadcast must wake all waiters.
        std::unique_lock<std::mutex> lock(room.reportMutex);
        allWoken = room.reported.wait_for(lock, std::chrono::seconds(30), [&] { return room.woken == kWaiters; });
    }
    EXPECT_TRUE(allWoken);
    for (int i = 0; !allWoken && i < kWaiters; ++i) kavri_pthread_cond_signal(&room.condition);  // frees the rest
    for (auto& thread : threads) pthread_join(thread, nullptr);
}

}  // namespace
