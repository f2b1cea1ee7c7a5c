#pragma once
// Storage for a process-wide object that is never destroyed, so detached threads (the size pools,
// the walk helpers, the progress thread) can still use it while the process exits.

#include <new>
#include <utility>

namespace nolvo::dir_size {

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

}  // namespace nolvo::dir_size
