/*
 * Turns a caller's optional settings into DirSizeOptions and runs a batch of paths from
 * preparation to results. Both kinds of options carry a completion callback built around the
 * caller's sink, so a result handed to `on_complete` leaves as a JSON event.
 */
#include "src/dir_size/requests.hpp"

namespace nolvo::dir_size {
namespace {

std::shared_ptr<const CompletionCallback> result_emitter(EventSink sink) {
  // An empty sink gives a null callback, not one that would call an empty sink.
  if (!sink) return nullptr;
  return std::make_shared<const CompletionCallback>(
      [sink = std::move(sink)](const DirSizeResult& result) { emit_dir_size_result(sink, result); });
}

}  // namespace

std::chrono::nanoseconds timeout_from_ms(uint64_t ms) {
  // 9,223,372,036,854 ms. That value splits into 9,223,372,036 s and 854 ms, which still fits; one
  // millisecond more would overflow the signed count.
  constexpr uint64_t kMaxMs = static_cast<uint64_t>(std::chrono::nanoseconds::max().count()) / 1'000'000;
  if (ms > kMaxMs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds((ms % 1000) * 1'000'000);
}

void emit_dir_size_result(const EventSink& sink, const DirSizeResult& result) {
  try {
    sink("dir-size-result", OrderedJson(result));
  } catch (...) {
    // A failed emission is ignored.
  }
}

DirSizeOptions batch_options(std::optional<uint64_t> timeout_ms, std::optional<bool> use_cache,
                             std::optional<bool> require_pin, EventSink sink) {
  DirSizeOptions options;
  // Tests presence, not value: a given 0 stays a time-out of 0.
  options.timeout = timeout_ms ? timeout_from_ms(*timeout_ms) : std::chrono::nanoseconds(kBatchDefaultTimeout);
  options.use_cache = use_cache.value_or(true);
  options.require_pin = require_pin.value_or(false);
  options.track_progress = false;
  options.on_complete = result_emitter(std::move(sink));
  return options;
}

DirSizeOptions single_options(std::optional<uint64_t> timeout_ms, EventSink sink) {
  DirSizeOptions options;
  if (timeout_ms) options.timeout = timeout_from_ms(*timeout_ms);
  options.use_cache = false;
  options.require_pin = false;
  options.track_progress = true;
  options.on_complete = result_emitter(std::move(sink));
  return options;
}

std::vector<DirSizeResult> run_dir_size_batch(const std::vector<std::string>& paths, const DirSizeOptions& options) {
  std::vector<DirSizeRequest> requests;
  requests.reserve(paths.size());
  // Kept apart from the awaiting loop: in one loop, each path would be submitted only after the
  // previous one had finished.
  for (const std::string& path : paths) requests.push_back(prepare_dir_size_request(path, options));
  std::vector<DirSizeResult> results;
  results.reserve(requests.size());
  for (DirSizeRequest& request : requests) results.push_back(await_dir_size_request(std::move(request)));
  return results;
}

}  // namespace nolvo::dir_size
