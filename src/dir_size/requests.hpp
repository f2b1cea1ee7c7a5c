#pragma once
// The two kinds of size requests of the interface: many folders at once with the cache, pins and
// a time-out, or one folder computed afresh with progress.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/dir_size/registry.hpp"
#include "src/dir_size/internal/result.hpp"
#include "src/dir_size/internal/scheduler.hpp"

namespace nolvo::dir_size {

// 365 days: the batch's time-out when none is given, which keeps its calculations off the
// "dir-size-full" pool.
inline constexpr std::chrono::seconds kBatchDefaultTimeout{31'536'000};

// A time-out of `ms` milliseconds; one beyond the range of nanoseconds (292 years) saturates,
// and its deadline lies beyond the clock's range, so it never passes.
std::chrono::nanoseconds timeout_from_ms(uint64_t ms);

// Sends "dir-size-result" with `result` through `sink`; a failure is ignored.
void emit_dir_size_result(const EventSink& sink, const DirSizeResult& result);

// The options of a batch request (defaults: 365 days, cache in use, no pin needed).
DirSizeOptions batch_options(std::optional<uint64_t> timeout_ms, std::optional<bool> use_cache,
                             std::optional<bool> require_pin, EventSink sink);
// The options of a single request: afresh, with progress, no limit unless given.
DirSizeOptions single_options(std::optional<uint64_t> timeout_ms, EventSink sink);

// Prepares every path (submitting all new calculations) and then awaits each in order. Blocks.
std::vector<DirSizeResult> run_dir_size_batch(const std::vector<std::string>& paths, const DirSizeOptions& options);

}  // namespace nolvo::dir_size
