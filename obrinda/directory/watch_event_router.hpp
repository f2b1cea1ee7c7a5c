#pragma once
// Watch callbacks: a list of weakly held callbacks that a broadcast calls, one after the
// other, on a "watch-callbacks" thread. A registration lives as long as its WatchHandle.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/core/one_shot.hpp"

namespace obrinda::directory {

// Called from any thread; may throw, which ends the broadcast that called it.
using WatchCallback = std::function<void()>;

struct WatchCallbackRecord {
  WatchCallback callback;
};

// Keeps its callback registered while held.
using WatchHandle = std::shared_ptr<const WatchCallbackRecord>;

inline constexpr std::string_view kCallbackPanickedText = "One of the callback panicked.";

// The outcome of one broadcast.
class BroadcastResult {
 public:
  explicit BroadcastResult(core::OneShotReceiver<bool> receiver) : receiver_(std::move(receiver)) {}
  // Waits for the broadcast: every callback called, or SystemError "One of the callback
  // panicked." when one threw (the later ones are then not called). Called at most once.
  core::EngineResult<void> wait();

 private:
  core::OneShotReceiver<bool> receiver_;
};

class WatchCallbackList {
 public:
  WatchHandle subscribe(WatchCallback callback);
  // Drops dead registrations, then calls the live ones in list order on a new thread.
  BroadcastResult broadcast();
  // Registrations still alive (dead ones are dropped only by a broadcast).
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards callbacks_; never held while callbacks run
  std::vector<std::weak_ptr<const WatchCallbackRecord>> callbacks_;
};

}  // namespace obrinda::directory
