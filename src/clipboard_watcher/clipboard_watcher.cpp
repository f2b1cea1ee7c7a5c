#include "src/clipboard_watcher/clipboard_watcher.hpp"

#include <system_error>
#include <thread>

#include "src/system_clipboard/access.hpp"
#include "src/system_clipboard/text.hpp"

namespace nolvo::clipboard_watcher {
namespace {

// Detached: the watcher's thread ends at its next poll once stopped, and may be blocked in the
// clipboard owner's answer meanwhile; nothing waits for it.
bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

ClipboardWatcher::ClipboardWatcher(WatcherOptions options) : options_(std::move(options)) {}

ClipboardWatcher::~ClipboardWatcher() { stop_->store(true); }

void ClipboardWatcher::ensure(WatcherSinks sinks) {
  std::call_once(sinks_once_, [&] { sinks_ = std::move(sinks); });
  if (started_.exchange(true)) return;
  // The first token is taken before the thread starts, so a change made right after this call
  // is reported even when the new thread is slow to run.
  system_clipboard::initialize_clipboard_once();
  std::string first = system_clipboard::format_sequence_token(options_.sequence());
  // The thread owns copies of all it uses, so it never reaches into a watcher that is gone.
  auto body = [options = options_, sinks = sinks_, stop = stop_, first = std::move(first)] {
    run_clipboard_watcher_loop(options, sinks, first, *stop);
  };
  bool running = options_.start_thread ? options_.start_thread(std::move(body)) : start_detached(std::move(body));
  if (!running) started_.store(false);
}

void run_clipboard_watcher_loop(const WatcherOptions& options, const WatcherSinks& sinks, std::string last,
                                const std::atomic<bool>& stop) {
  while (!stop.load()) {
    if (options.sleep) {
      options.sleep(options.interval);
    } else {
      std::this_thread::sleep_for(options.interval);
    }
    if (stop.load()) return;
    system_clipboard::initialize_clipboard_once();
    std::string token = system_clipboard::format_sequence_token(options.sequence());
    if (token == last) continue;
    if (sinks.record_source) sinks.record_source();
    last = token;
    if (sinks.emit) sinks.emit(token);
  }
}

}  // namespace nolvo::clipboard_watcher
