// Clang's thread-safety attributes: the lock a member needs and the order
// locks are taken in become part of the declarations, checked by
// scripts/check_locks.sh (-Wthread-safety). Empty under other compilers.
#pragma once

#if defined(__clang__)
#define ZP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZP_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(x) ZP_THREAD_ANNOTATION(capability(x))
// A class whose objects hold a lock while they live.
#define SCOPED_CAPABILITY ZP_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(x) ZP_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZP_THREAD_ANNOTATION(pt_guarded_by(x))
// Lock order: this lock is taken before (after) the named ones.
#define ACQUIRED_BEFORE(...) ZP_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZP_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller holds (must not hold) the lock.
#define REQUIRES(...) ZP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes (gives back, tries to take) the lock.
#define ACQUIRE(...) ZP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function gives a reference to this lock.
#define RETURN_CAPABILITY(x) ZP_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZP_THREAD_ANNOTATION(no_thread_safety_analysis)
