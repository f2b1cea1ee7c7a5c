#pragma once
// The record of every size answer, event and snapshot.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace nolvo::dir_size {

// A request's time-out; nothing means no limit.
using Timeout = std::optional<std::chrono::nanoseconds>;

// The moment `timeout` from now; none without a time-out or when that moment lies beyond the
// clock's range (such a time-out never passes rather than wrapping into the past).
std::optional<std::chrono::steady_clock::time_point> deadline_from_now(const Timeout& timeout);

enum class DirSizeStatus {
  kComplete = 0,   // the whole tree was walked
  kPartial = 1,    // a deadline passed, or the calculation still runs
  kTimeout = 2,    // part of the vocabulary; nothing produces it
  kError = 3,      // `error` says why
  kCancelled = 4,  // cancelled, or refused because the path was not pinned
};

std::string_view status_word(DirSizeStatus status);

struct DirSizeResult {
  std::string path;  // the key form of the folder
  uint64_t size = 0;
  DirSizeStatus status = DirSizeStatus::kComplete;
  uint64_t file_count = 0;
  uint64_t dir_count = 0;
  std::optional<std::string> error;  // only with Error
  uint64_t skipped_count = 0;

  friend bool operator==(const DirSizeResult&, const DirSizeResult&) = default;
};

void to_json(OrderedJson& j, const DirSizeResult& r);

// A result for `key` with the given status and all numbers 0.
DirSizeResult empty_result(std::string key, DirSizeStatus status);

}  // namespace nolvo::dir_size
