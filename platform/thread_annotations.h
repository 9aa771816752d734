// Lock annotations the compiler checks: with clang and -Wthread-safety, a field marked GUARDED_BY
// read or written without its lock, a function marked REQUIRES called without the lock, or a lock
// left held at the end of a scope is a compile error. Under other compilers every macro expands to
// nothing, so the annotations cost nothing and change no behaviour.
//
// Use: mark a lock class CAPABILITY("mutex") and its guard SCOPED_CAPABILITY; mark a field
// GUARDED_BY(lock) (the data) or PT_GUARDED_BY(lock) (what a pointer points to); mark a function
// REQUIRES(lock) (caller holds it), EXCLUDES(lock) (caller must not hold it, the function takes it),
// ACQUIRE/RELEASE (the function takes or releases it). ACQUIRED_AFTER/ACQUIRED_BEFORE on a lock
// state the order in which a thread that holds both takes them. NO_THREAD_SAFETY_ANALYSIS switches
// the check off for one function: only where ownership passes in a way the checker cannot follow,
// with a comment saying why.
#pragma once

#if defined(__clang__)
#define ZB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZB_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZB_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZB_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZB_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZB_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) ZB_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) ZB_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) ZB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZB_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZB_THREAD_ANNOTATION(no_thread_safety_analysis)
