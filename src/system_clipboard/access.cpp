/*
 * Supplies the one clipboard mutex of the process and thin wrappers over the backend that turn a
 * failed call into an error text built from last_error().
 */
#include "src/system_clipboard/access.hpp"

#include <thread>

#include <fmt/core.h>

#include "base/mutex.hpp"

namespace nolvo::system_clipboard {
namespace {

constexpr int kOpenAttempts = 8;
constexpr std::chrono::milliseconds kOpenRetryDelay{15};

// A function-local static is built once even when threads race for it, so every
// process_clipboard() result points to the same mutex.
ClipboardMutex& process_mutex() {
  static ClipboardMutex mutex;
  return mutex;
}

}  // namespace

// Takes the mutex, so it waits for a running operation; code already holding a Guard should ask
// usable() instead.
bool ClipboardMutex::broken() const {
  MutexLock lock(&mutex_);
  return broken_;
}

Clipboard process_clipboard() { return {&platform::system_clipboard(), &process_mutex(), {}}; }

void initialize_clipboard_once() {
  static std::once_flag once;
  std::call_once(once, [] {});
}

std::string call_failed(std::string_view what, uint32_t win32_code) {
  return fmt::format("{} failed: {}", what, platform::clipboard_error_text(win32_code));
}

Result<void> open_clipboard_with_retry(platform::ClipboardBackend& backend, const Sleeper& sleep) {
  uint32_t last_error = 0;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    if (backend.open()) return {};
    last_error = backend.last_error();
    // No sleep after the last attempt: eight tries have seven pauses, 105 ms in total.
    if (attempt == kOpenAttempts) break;
    if (sleep) {
      sleep(kOpenRetryDelay);
    } else {
      std::this_thread::sleep_for(kOpenRetryDelay);
    }
  }
  return fail(call_failed("OpenClipboard", last_error));
}

Result<void> set_clipboard_global_data(platform::ClipboardBackend& backend, uint32_t format,
                                       std::span<const uint8_t> bytes) {
  if (!backend.set(format, std::vector<uint8_t>(bytes.begin(), bytes.end()))) {
    return fail(call_failed(fmt::format("SetClipboardData format {}", format), backend.last_error()));
  }
  return {};
}

Result<void> empty_clipboard(platform::ClipboardBackend& backend) {
  if (!backend.empty()) return fail(call_failed("EmptyClipboard", backend.last_error()));
  return {};
}

}  // namespace nolvo::system_clipboard
