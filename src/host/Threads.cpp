/*
 * Forwards the thread calls to the platform's POSIX threads. Creation and initialisation pass
 * through one helper that changes how an error is reported; the other calls hand back the POSIX
 * result as it is, so their failures are positive error numbers, and a test for a negative result
 * would miss them.
 */
#include "WirnaFTP/Brellix/Threads.h"

#include <cerrno>

namespace {

// POSIX thread functions return the error number and leave errno alone; creation and
// initialisation promise -1 with the cause in errno instead.
int ReportInErrno(int errorNumber) {
    // Success leaves errno untouched. An EAGAIN from pthread_create, for example, becomes -1 with
    // errno set to EAGAIN.
    if (errorNumber == 0) return 0;
    errno = errorNumber;
    return -1;
}

}  // namespace

extern "C" {

int kavri_pthread_create(kavri_pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                         void* argument) {
    return ReportInErrno(pthread_create(thread, attributes, entry, argument));
}

int kavri_pthread_detach(kavri_pthread_t thread) { return pthread_detach(thread); }

int kavri_pthread_join(kavri_pthread_t thread, void** result) { return pthread_join(thread, result); }

kavri_pthread_t kavri_pthread_self(void) { return pthread_self(); }

// Nonzero means the same thread, unlike the neighbouring calls, where 0 is the good result.
int kavri_pthread_equal(kavri_pthread_t a, kavri_pthread_t b) { return pthread_equal(a, b); }

int kavri_pthread_mutex_init(kavri_pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    return ReportInErrno(pthread_mutex_init(mutex, attributes));
}

int kavri_pthread_mutex_destroy(kavri_pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }

int kavri_pthread_mutex_lock(kavri_pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }

int kavri_pthread_mutex_unlock(kavri_pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

int kavri_pthread_cond_init(kavri_pthread_cond_t* condition, const pthread_condattr_t* attributes) {
    return ReportInErrno(pthread_cond_init(condition, attributes));
}

int kavri_pthread_cond_destroy(kavri_pthread_cond_t* condition) { return pthread_cond_destroy(condition); }

// The caller must hold the mutex and holds it again on return. Wake-ups can be spurious, so the
// awaited condition has to be tested again.
int kavri_pthread_cond_wait(kavri_pthread_cond_t* condition, kavri_pthread_mutex_t* mutex) {
    return pthread_cond_wait(condition, mutex);
}

int kavri_pthread_cond_signal(kavri_pthread_cond_t* condition) { return pthread_cond_signal(condition); }

int kavri_pthread_cond_broadcast(kavri_pthread_cond_t* condition) { return pthread_cond_broadcast(condition); }

}  // extern "C"
