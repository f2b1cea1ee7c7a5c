#pragma once
// Thread-safety annotations: clang's -Wthread-safety checks them, g++ ignores them. They state in
// code what a lock's comment says: `int count_ NOLVO_GUARDED_BY(mutex_);`.

#if defined(__clang__)
#define NOLVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NOLVO_THREAD_ANNOTATION(x)
#endif

// The member is read and written only while `x` is held.
#define NOLVO_GUARDED_BY(x) NOLVO_THREAD_ANNOTATION(guarded_by(x))
// The pointee is read and written only while `x` is held.
#define NOLVO_PT_GUARDED_BY(x) NOLVO_THREAD_ANNOTATION(pt_guarded_by(x))
// The function must be called with `...` held.
#define NOLVO_REQUIRES(...) NOLVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
