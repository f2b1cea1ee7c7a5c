#pragma once
// Turns a size request into an answer: from the cache, by joining a running calculation of the
// same folder and time-out, or by starting a new calculation on one of three pools. Requests are
// prepared first (all of a batch submitted before any wait) and then awaited on the caller's
// thread, never on a pool thread.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "src/dir_size/registry.hpp"
#include "src/dir_size/internal/result.hpp"

namespace nolvo::dir_size {

struct DirSizeOptions {
  Timeout timeout;             // limit of the walk and of a wait for an unjoinable calculation
  bool use_cache = true;       // answer from the cache and join running calculations
  bool require_pin = false;    // calculate only while the path is pinned
  bool track_progress = false; // give the calculation progress counters
  bool restart_allowed = true; // cleared when the request is started over
  std::shared_ptr<const CompletionCallback> on_complete;  // called when a started calculation ends Complete
};

// A prepared request.
struct DirSizeRequest {
  enum class Kind { kReady, kJoined, kObserving };
  Kind kind = Kind::kReady;
  DirSizeResult ready;                       // Ready
  std::string path;                          // the caller's path (Joined: the key)
  uint64_t id = 0;                           // Joined
  std::shared_ptr<DirSizeResultSlot> slot;   // Joined, Observing
  DirSizeOptions options;
};

DirSizeRequest prepare_dir_size_request(std::string_view path, const DirSizeOptions& options);
// Blocks the calling thread until the answer is there.
DirSizeResult await_dir_size_request(DirSizeRequest request);
DirSizeResult schedule_dir_size(std::string_view path, const DirSizeOptions& options);

}  // namespace nolvo::dir_size
