// POSIX-style thread, mutex and condition-variable functions of the host library: thin wrappers over pthreads.
// Creation and initialisation return 0, or -1 with the cause in errno; the others return the POSIX result.
#pragma once

#include <pthread.h>

#include "Export.h"

extern "C" {

typedef pthread_t kavri_pthread_t;
typedef pthread_mutex_t kavri_pthread_mutex_t;
typedef pthread_cond_t kavri_pthread_cond_t;

BRELLIX_API int kavri_pthread_create(kavri_pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*entry)(void*), void* argument);
BRELLIX_API int kavri_pthread_detach(kavri_pthread_t thread);
// Waits until `thread` has ended, its thread-local destructors included, and stores what its start function
// returned in `*result` unless `result` is null. Each thread is joined once, and never by itself.
BRELLIX_API int kavri_pthread_join(kavri_pthread_t thread, void** result);
BRELLIX_API kavri_pthread_t kavri_pthread_self(void);
BRELLIX_API int kavri_pthread_equal(kavri_pthread_t a, kavri_pthread_t b);

BRELLIX_API int kavri_pthread_mutex_init(kavri_pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes);
BRELLIX_API int kavri_pthread_mutex_destroy(kavri_pthread_mutex_t* mutex);
BRELLIX_API int kavri_pthread_mutex_lock(kavri_pthread_mutex_t* mutex);
BRELLIX_API int kavri_pthread_mutex_unlock(kavri_pthread_mutex_t* mutex);

BRELLIX_API int kavri_pthread_cond_init(kavri_pthread_cond_t* condition, const pthread_condattr_t* attributes);
BRELLIX_API int kavri_pthread_cond_destroy(kavri_pthread_cond_t* condition);
BRELLIX_API int kavri_pthread_cond_wait(kavri_pthread_cond_t* condition, kavri_pthread_mutex_t* mutex);
BRELLIX_API int kavri_pthread_cond_signal(kavri_pthread_cond_t* condition);
// Wakes every thread waiting on `condition`.
BRELLIX_API int kavri_pthread_cond_broadcast(kavri_pthread_cond_t* condition);

}  // extern "C"
