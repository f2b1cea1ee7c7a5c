#include "src/ipc/internal/records.hpp"

#include <array>

namespace nolvo::ipc::records {
namespace {

using K = ArgKind;

constexpr std::array<std::string_view, 4> kLinkCreationKinds = {"symlink", "shortcut", "hardlink", "junction"};
constexpr std::array<std::string_view, 5> kScanReasons = {"manual", "startup", "idle", "driveChange",
                                                          "settingsChange"};

}  // namespace

std::span<const std::string_view> link_creation_kinds() { return kLinkCreationKinds; }
std::span<const std::string_view> global_search_scan_reasons() { return kScanReasons; }

const RecordSpec& path_resolution() {
  static const RecordSpec r{"PathResolution", {{"destination_path", K::Text}, {"resolution", K::Text}}};
  return r;
}

const RecordSpec& copy_move_job_request() {
  static const RecordSpec r{"CopyMoveJobRequest",
                            {{"kind", K::Text},
                             {"sourcePaths", K::Texts},
                             {"destinationPath", K::Text},
                             {"conflictResolution", K::OptText},
                             {"perPathResolutions", K::OptRecords, &path_resolution()},
                             {"jobId", K::Text}}};
  return r;
}

const RecordSpec& read_dir_options() {
  static const RecordSpec r{"ReadDirOptions",
                            {{"includeShortcutTargets", K::Bool},
                             {"includeHardLinkCounts", K::Bool},
                             {"includeItemCounts", K::OptBool},
                             {"includeHiddenItemCounts", K::OptBool},
                             {"directoriesOnly", K::OptBool}}};
  return r;
}

const RecordSpec& dir_item_count_options() {
  static const RecordSpec r{"DirItemCountOptions", {{"includeHidden", K::OptBool}}};
  return r;
}

const RecordSpec& network_share_params() {
  static const RecordSpec r{"NetworkShareParams",
                            {{"protocol", K::Text},
                             {"host", K::Text},
                             {"port", K::OptU16},
                             {"username", K::OptText},
                             {"password", K::OptText},
                             {"remote_path", K::Text},
                             {"mount_name", K::Text}}};
  return r;
}

const RecordSpec& global_search_settings() {
  static const RecordSpec r{"GlobalSearchSettings",
                            {{"scan_depth", K::U64},
                             {"ignored_paths", K::Texts},
                             {"drive_roots", K::Texts},
                             {"parallel_scan", K::Bool},
                             {"scan_reason", K::Variant, nullptr, kScanReasons, true}}};
  return r;
}

const RecordSpec& index_paths_settings() {
  static const RecordSpec r{"IndexPathsSettings",
                            {{"paths", K::Texts}, {"scan_depth", K::U64}, {"ignored_paths", K::Texts}}};
  return r;
}

const RecordSpec& global_search_query_options() {
  static const RecordSpec r{"GlobalSearchQueryOptions",
                            {{"limit", K::U64},
                             {"include_files", K::Bool},
                             {"include_directories", K::Bool},
                             {"exact_match", K::Bool},
                             {"typo_tolerance", K::Bool},
                             {"min_score_threshold", K::OptF32}}};
  return r;
}

const RecordSpec& shared_binary_download_options() {
  static const RecordSpec r{"SharedBinaryDownloadOptions",
                            {{"integrity", K::OptText},
                             {"version", K::OptText},
                             {"progressEventId", K::OptText},
                             {"cancellationId", K::OptText}}};
  return r;
}

const RecordSpec& binary_download_options() {
  static const RecordSpec r{"BinaryDownloadOptions",
                            {{"integrity", K::OptText}, {"allowMissingIntegrity", K::OptBool}, {"cancellationId", K::OptText}}};
  return r;
}

}  // namespace nolvo::ipc::records
