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
  static const RecordSpec r{"PathResolution", {{"destination_path", K::kText}, {"resolution", K::kText}}};
  return r;
}

const RecordSpec& copy_move_job_request() {
  static const RecordSpec r{"CopyMoveJobRequest",
                            {{"kind", K::kText},
                             {"sourcePaths", K::kTexts},
                             {"destinationPath", K::kText},
                             {"conflictResolution", K::kOptText},
                             {"perPathResolutions", K::kOptRecords, &path_resolution()},
                             {"jobId", K::kText}}};
  return r;
}

const RecordSpec& read_dir_options() {
  static const RecordSpec r{"ReadDirOptions",
                            {{"includeShortcutTargets", K::kBool},
                             {"includeHardLinkCounts", K::kBool},
                             {"includeItemCounts", K::kOptBool},
                             {"includeHiddenItemCounts", K::kOptBool},
                             {"directoriesOnly", K::kOptBool}}};
  return r;
}

const RecordSpec& dir_item_count_options() {
  static const RecordSpec r{"DirItemCountOptions", {{"includeHidden", K::kOptBool}}};
  return r;
}

const RecordSpec& network_share_params() {
  static const RecordSpec r{"NetworkShareParams",
                            {{"protocol", K::kText},
                             {"host", K::kText},
                             {"port", K::kOptU16},
                             {"username", K::kOptText},
                             {"password", K::kOptText},
                             {"remote_path", K::kText},
                             {"mount_name", K::kText}}};
  return r;
}

const RecordSpec& global_search_settings() {
  static const RecordSpec r{"GlobalSearchSettings",
                            {{"scan_depth", K::kU64},
                             {"ignored_paths", K::kTexts},
                             {"drive_roots", K::kTexts},
                             {"parallel_scan", K::kBool},
                             {"scan_reason", K::kVariant, nullptr, kScanReasons, true}}};
  return r;
}

const RecordSpec& index_paths_settings() {
  static const RecordSpec r{"IndexPathsSettings",
                            {{"paths", K::kTexts}, {"scan_depth", K::kU64}, {"ignored_paths", K::kTexts}}};
  return r;
}

const RecordSpec& global_search_query_options() {
  static const RecordSpec r{"GlobalSearchQueryOptions",
                            {{"limit", K::kU64},
                             {"include_files", K::kBool},
                             {"include_directories", K::kBool},
                             {"exact_match", K::kBool},
                             {"typo_tolerance", K::kBool},
                             {"min_score_threshold", K::kOptF32}}};
  return r;
}

const RecordSpec& shared_binary_download_options() {
  static const RecordSpec r{"SharedBinaryDownloadOptions",
                            {{"integrity", K::kOptText},
                             {"version", K::kOptText},
                             {"progressEventId", K::kOptText},
                             {"cancellationId", K::kOptText}}};
  return r;
}

const RecordSpec& binary_download_options() {
  static const RecordSpec r{"BinaryDownloadOptions",
                            {{"integrity", K::kOptText}, {"allowMissingIntegrity", K::kOptBool}, {"cancellationId", K::kOptText}}};
  return r;
}

}  // namespace nolvo::ipc::records
