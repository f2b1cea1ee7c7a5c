#pragma once
// Guarded clipboard access: the process's clipboard mutex (with its broken state), the once-only
// initialisation, opening with retries and placing one block. Every reader and writer of the
// clipboard runs inside `with_open_clipboard`; the change token and the watcher do not.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace nolvo::system_clipboard {

// Serialises the program's own clipboard work; guards no data. An operation that ends by an
// exception while holding it breaks it for good, as a poisoned lock would.
class ClipboardMutex {
 public:
  // Holds the mutex for its lifetime; check usable() before doing anything under it.
  class NOLVO_SCOPED_CAPABILITY Guard {
   public:
    explicit Guard(ClipboardMutex& owner) NOLVO_ACQUIRE(owner.mutex_)
        : owner_(&owner), exceptions_(std::uncaught_exceptions()) {
      owner.mutex_.lock();
    }
    // False when the mutex is broken: the operation must fail with kBrokenMutex.
    bool usable() const {
      owner_->mutex_.assert_held();
      return !owner_->broken_;
    }
    ~Guard() NOLVO_RELEASE() {
      owner_->mutex_.assert_held();
      if (std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
      owner_->mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    ClipboardMutex* owner_;
    int exceptions_;
  };

  bool broken() const;

 private:
  mutable Mutex mutex_;  // guards broken_
  bool broken_ NOLVO_GUARDED_BY(mutex_) = false;
};

// Sleeps between attempts to open the clipboard.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// What a clipboard operation works on.
struct Clipboard {
  platform::ClipboardBackend* backend;
  ClipboardMutex* mutex;
  Sleeper sleep;  // empty: std::this_thread::sleep_for
};

// The system clipboard with the process's mutex.
Clipboard process_clipboard();

// The once-only initialisation before the first clipboard use (OLE's on Windows; nothing to do
// on Linux). Safe from any thread.
void initialize_clipboard_once();

// OpenClipboard, at most 8 attempts 15 ms apart. Error: "OpenClipboard failed: {}" with the last
// attempt's error text.
Result<void> open_clipboard_with_retry(platform::ClipboardBackend& backend, const Sleeper& sleep = {});

// Places `bytes` under `format`. Requires: inside a guarded access, after the clipboard was
// emptied. Error: "SetClipboardData format {} failed: {}".
Result<void> set_clipboard_global_data(platform::ClipboardBackend& backend, uint32_t format,
                                       std::span<const uint8_t> bytes);

// "EmptyClipboard failed: {}" when EmptyClipboard fails.
Result<void> empty_clipboard(platform::ClipboardBackend& backend);

// The texts of a failed Windows call: "{what} failed: {error text}".
std::string call_failed(std::string_view what, uint32_t win32_code);

inline constexpr std::string_view kBrokenMutex = "Failed to lock clipboard mutex";

// Runs `work(backend)` (which answers a Result) inside a guarded access: the mutex, the
// once-only initialisation, the open; the clipboard is closed afterwards whatever the outcome
// (a failing close is ignored) and the mutex released.
template <class Work>
std::invoke_result_t<Work&, platform::ClipboardBackend&> with_open_clipboard(const Clipboard& clipboard, Work work) {
  ClipboardMutex::Guard guard(*clipboard.mutex);
  if (!guard.usable()) return fail(std::string(kBrokenMutex));
  initialize_clipboard_once();
  if (auto opened = open_clipboard_with_retry(*clipboard.backend, clipboard.sleep); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  struct Closer {
    platform::ClipboardBackend* backend;
    ~Closer() { backend->close(); }
  } closer{clipboard.backend};
  return work(*clipboard.backend);
}

}  // namespace nolvo::system_clipboard
