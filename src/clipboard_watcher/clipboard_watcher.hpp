#pragma once
// The clipboard watcher: one background thread that polls the clipboard sequence number and, on
// each change, records the source application and then sends "system-clipboard-changed" with
// the new change token.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nolvo::clipboard_watcher {

inline constexpr std::string_view kChangedEvent = "system-clipboard-changed";

struct WatcherOptions {
  std::chrono::milliseconds interval{400};
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
  std::function<uint32_t()> sequence;                    // the clipboard sequence number
  // Runs `body` on a new detached thread; false when no thread could be made. Empty: std::thread.
  std::function<bool(std::function<void()> body)> start_thread;
};

// Where the watcher's findings go; the first ensure() call's are kept for good.
struct WatcherSinks {
  std::function<void()> record_source;                // runs before each event is sent
  std::function<void(const std::string& token)> emit;  // sends one change event
};

class ClipboardWatcher {
 public:
  explicit ClipboardWatcher(WatcherOptions options);
  // Ends the thread at its next wake-up (the process's watcher is never destroyed).
  ~ClipboardWatcher();
  ClipboardWatcher(const ClipboardWatcher&) = delete;
  ClipboardWatcher& operator=(const ClipboardWatcher&) = delete;

  // ensure_system_clipboard_watcher: keeps the first call's `sinks`, and starts the thread unless
  // it runs already. When no thread can be made the watcher counts as not started, so a later
  // call tries again.
  void ensure(WatcherSinks sinks);
  bool started() const { return started_.load(); }

 private:
  WatcherOptions options_;
  std::once_flag sinks_once_;
  WatcherSinks sinks_;
  std::atomic<bool> started_ = false;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// The loop of the watcher thread, from the token `last` taken without an event: every `interval`
// a changed token records the source and sends the event. Returns only once `stop`.
void run_clipboard_watcher_loop(const WatcherOptions& options, const WatcherSinks& sinks, std::string last,
                                const std::atomic<bool>& stop);

}  // namespace nolvo::clipboard_watcher
