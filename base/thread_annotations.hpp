#pragma once
// Thread-safety annotations: clang's -Wthread-safety checks them (scripts/check-thread-safety),
// g++ ignores them. They state in code what a lock's comment says:
// `int count_ NOLVO_GUARDED_BY(mutex_);` on a `nolvo::Mutex mutex_` (base/mutex.hpp).

#if defined(__clang__)
#define NOLVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NOLVO_THREAD_ANNOTATION(x)
#endif

// The class is a lock (a capability the analysis tracks).
#define NOLVO_CAPABILITY(x) NOLVO_THREAD_ANNOTATION(capability(x))
// The class holds a lock for its lifetime (an RAII lock).
#define NOLVO_SCOPED_CAPABILITY NOLVO_THREAD_ANNOTATION(scoped_lockable)

// The member is read and written only while `x` is held.
#define NOLVO_GUARDED_BY(x) NOLVO_THREAD_ANNOTATION(guarded_by(x))
// The pointee is read and written only while `x` is held.
#define NOLVO_PT_GUARDED_BY(x) NOLVO_THREAD_ANNOTATION(pt_guarded_by(x))
// This lock is taken after those (`...`) when both are held.
#define NOLVO_ACQUIRED_AFTER(...) NOLVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// This lock is taken before those (`...`) when both are held.
#define NOLVO_ACQUIRED_BEFORE(...) NOLVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// The function must be called with `...` held.
#define NOLVO_REQUIRES(...) NOLVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function must be called with `...` not held (it takes them itself).
#define NOLVO_EXCLUDES(...) NOLVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes `...` (or, on a lock's own member, the lock itself) and returns holding it.
#define NOLVO_ACQUIRE(...) NOLVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function lets go of `...` (or the lock itself).
#define NOLVO_RELEASE(...) NOLVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns `result`.
#define NOLVO_TRY_ACQUIRE(...) NOLVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function checks that `x` is held; the analysis takes it as held afterwards.
#define NOLVO_ASSERT_CAPABILITY(x) NOLVO_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the lock `x`.
#define NOLVO_RETURN_CAPABILITY(x) NOLVO_THREAD_ANNOTATION(lock_returned(x))
// The analysis skips this function's body (say why beside it).
#define NOLVO_NO_THREAD_SAFETY_ANALYSIS NOLVO_THREAD_ANNOTATION(no_thread_safety_analysis)
