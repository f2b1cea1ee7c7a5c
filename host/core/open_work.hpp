#pragma once
// Work that goes on after its call was answered (a job that reports by events). Each running
// piece holds a token; a host that ends waits, bounded, until no token is held.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace nolvo::host {

class OpenWork {
 public:
  // Held while the work runs; copies share one hold, which ends with the last copy.
  using Token = std::shared_ptr<const void>;

  OpenWork();

  // A new hold. Callable from any thread; the token may outlive this object.
  Token hold();

  // The holds not yet ended.
  size_t count() const;

  // Called each time the count falls to zero, on the thread that ended the last hold. Once
  // set_on_idle returns, an earlier callback is no longer running nor called.
  void set_on_idle(std::function<void()> on_idle);

 private:
  struct Hold;
  struct State {
    std::atomic<size_t> count{0};
    std::mutex mutex;  // guards on_idle, and is held while it runs
    std::function<void()> on_idle;
  };
  std::shared_ptr<State> state_;
};

}  // namespace nolvo::host
