/*
 * Holds the process-wide injector pointer and the recording injector; until one is installed,
 * input_injector() answers with a NoInput.
 */
#include "platform/input_injector.hpp"

#include <algorithm>
#include <atomic>

#include "base/mutex.hpp"

namespace nolvo::platform {
namespace {

class NoInput final : public InputInjector {
 public:
  uint32_t send(std::span<const KeyInput>) override { return 0; }
};

std::atomic<InputInjector*> g_installed{nullptr};

}  // namespace

uint32_t RecordingInputInjector::send(std::span<const KeyInput> keys) {
  uint32_t inserted = 0;
  {
    MutexLock lock(&mutex_);
    // Keys past the limit are recorded too: with accept_ at 1, four keys add four to sent_ and
    // return 1.
    sent_.insert(sent_.end(), keys.begin(), keys.end());
    inserted = static_cast<uint32_t>(std::min<size_t>(keys.size(), accept_));
  }
  // Runs after the lock is released, so the sink may call sent() or accept() without deadlock.
  if (on_send_) on_send_(keys);
  return inserted;
}

void RecordingInputInjector::accept(uint32_t count) {
  MutexLock lock(&mutex_);
  accept_ = count;
}

std::vector<KeyInput> RecordingInputInjector::sent() const {
  MutexLock lock(&mutex_);
  return sent_;
}

InputInjector& input_injector() {
  static NoInput none;
  // Pairs with the release store, making the injector's construction visible to this thread.
  InputInjector* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : none;
}

void install_input_injector(InputInjector& injector) { g_installed.store(&injector, std::memory_order_release); }

}  // namespace nolvo::platform
