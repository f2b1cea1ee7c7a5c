/*
 * Converts time-outs to deadlines, statuses to words and results to JSON, and builds results with
 * zero counts.
 */
#include "src/dir_size/internal/result.hpp"

namespace nolvo::dir_size {

std::optional<std::chrono::steady_clock::time_point> deadline_from_now(const Timeout& timeout) {
  using Clock = std::chrono::steady_clock;
  if (!timeout) return std::nullopt;
  const auto now = Clock::now();
  const auto left = std::chrono::duration_cast<Clock::duration>(*timeout);
  // The sum is tested as a subtraction, because now + left could itself overflow; the zero check
  // comes first since subtracting a negative value from the maximum would overflow too.
  if (left > Clock::duration::zero() && now.time_since_epoch() > Clock::duration::max() - left) return std::nullopt;
  return now + left;
}

std::string_view status_word(DirSizeStatus status) {
  switch (status) {
    case DirSizeStatus::kComplete: return "Complete";
    case DirSizeStatus::kPartial: return "Partial";
    case DirSizeStatus::kTimeout: return "Timeout";
    case DirSizeStatus::kError: return "Error";
    case DirSizeStatus::kCancelled: return "Cancelled";
  }
  // Reached by a value outside the enumeration.
  return "Error";
}

void to_json(OrderedJson& j, const DirSizeResult& r) {
  j = OrderedJson::object();
  j["path"] = r.path;
  j["size"] = r.size;
  j["status"] = status_word(r.status);
  j["file_count"] = r.file_count;
  j["dir_count"] = r.dir_count;
  // The key is present in each record, as null when there is no error.
  j["error"] = r.error ? OrderedJson(*r.error) : OrderedJson(nullptr);
  j["skipped_count"] = r.skipped_count;
}

DirSizeResult empty_result(std::string key, DirSizeStatus status) {
  DirSizeResult r;
  r.path = std::move(key);
  r.status = status;
  return r;
}

}  // namespace nolvo::dir_size
