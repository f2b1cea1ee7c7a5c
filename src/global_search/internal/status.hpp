#pragma once
// "status.json", the facts about the live index and the last full scan kept across runs, and the
// 23-key status record the interface polls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace nolvo::global_search {

enum class ScanReason { Manual, Startup, Idle, DriveChange, SettingsChange };
enum class ScanOutcome { kCompleted, kCanceled, kFailed };
enum class ScanPhase { kIdle, kScanning, kCanceling, kCommitting };

std::string_view scan_reason_name(ScanReason reason);
std::string_view scan_outcome_name(ScanOutcome outcome);
std::string_view scan_phase_name(ScanPhase phase);
std::optional<ScanReason> parse_scan_reason(std::string_view name);
std::optional<ScanOutcome> parse_scan_outcome(std::string_view name);

inline constexpr uint32_t kSearchSchemaVersion = 1;

// The content of "status.json", members in file order.
struct GlobalSearchMeta {
  std::optional<uint64_t> last_scan_time;
  uint64_t indexed_item_count = 0;
  uint32_t schema_version = kSearchSchemaVersion;
  std::optional<ScanOutcome> last_scan_outcome;
  std::optional<ScanReason> last_scan_reason;
  std::optional<uint64_t> last_scan_started_time;
  std::optional<uint64_t> last_scan_finished_time;
  std::optional<uint64_t> last_scan_duration_ms;
  std::optional<uint64_t> last_scan_indexed_item_count;
  std::optional<std::string> last_scan_error;
  std::vector<std::string> indexed_drive_roots;

  friend bool operator==(const GlobalSearchMeta&, const GlobalSearchMeta&) = default;
};

struct DriveScanError {
  std::string drive_root;
  std::string message;

  friend bool operator==(const DriveScanError&, const DriveScanError&) = default;
};

// The status record; the members' initial values are those of a system that never scanned.
struct GlobalSearchStatus {
  bool is_scan_in_progress = false;
  bool is_committing = false;
  bool is_parallel_scan = false;
  ScanPhase scan_phase = ScanPhase::kIdle;
  std::optional<ScanReason> scan_reason;
  std::optional<uint64_t> last_scan_time;
  std::optional<ScanOutcome> last_scan_outcome;
  std::optional<ScanReason> last_scan_reason;
  std::optional<uint64_t> last_scan_started_time;
  std::optional<uint64_t> last_scan_finished_time;
  std::optional<uint64_t> last_scan_duration_ms;
  std::optional<uint64_t> last_scan_indexed_item_count;
  std::optional<std::string> last_scan_error;
  uint64_t indexed_item_count = 0;
  uint64_t scan_indexed_item_count = 0;
  std::vector<std::string> indexed_drive_roots;
  uint64_t index_size_bytes = 0;
  std::optional<std::string> current_drive_root;
  std::optional<std::string> current_scan_path;
  std::vector<DriveScanError> drive_scan_errors;
  bool is_index_valid = false;
  uint32_t scanned_drives_count = 0;
  uint32_t total_drives_count = 0;

  friend bool operator==(const GlobalSearchStatus&, const GlobalSearchStatus&) = default;
};

// The eleven keys in file order, compact, absent values as null, no final newline.
std::string serialize_search_meta(const GlobalSearchMeta& meta);

// The strict reader: an object (any key order, unknown keys skipped, a known key given twice
// refused) or an array of the values in file order. Refuses wrong types, negative, fractional or
// too-wide numbers, unknown outcome or reason names, a byte-order mark and trailing bytes.
std::optional<GlobalSearchMeta> parse_search_meta(std::string_view text);

// "{app_data_dir}/global-search/status.json".
std::string search_status_path(std::string_view app_data_dir);
// "{app_data_dir}/global-search".
std::string global_search_dir(std::string_view app_data_dir);

// Writes through "status.json.tmp" and a replacing rename; when that fails, deletes the target
// and renames once more, failing with "Failed to replace search status metadata: {first}; {second}".
Result<void> write_search_status_file(std::string_view app_data_dir, const GlobalSearchMeta& meta);

// The file's record; none when it is missing, unreadable or refused by the strict reader.
std::optional<GlobalSearchMeta> read_search_status_file(std::string_view app_data_dir);

// The 23 keys in record order.
nlohmann::ordered_json serialize_global_search_status(const GlobalSearchStatus& status);

}  // namespace nolvo::global_search
