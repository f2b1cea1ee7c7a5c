#pragma once
// The one way to keep a process-wide object that is never destroyed, so detached threads (job
// runners, the size pools, the progress thread) can still use it while the process exits.
// Use as a function-local static: `static NoDestructor<T> instance(args...); return instance.get();`.

#include <new>
#include <utility>

namespace nolvo {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace nolvo
