// Lock annotations that clang's -Wthread-safety analysis checks: which lock guards a field, which lock a
// function needs or takes. They expand to nothing on compilers without the analysis.
#pragma once

#if defined(__clang__)
#define WIRNAFTP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WIRNAFTP_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) WIRNAFTP_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY WIRNAFTP_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) WIRNAFTP_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) WIRNAFTP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) WIRNAFTP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) WIRNAFTP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) WIRNAFTP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) WIRNAFTP_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS WIRNAFTP_THREAD_ANNOTATION(no_thread_safety_analysis)
