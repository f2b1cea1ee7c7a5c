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

const BoundRecord<dir_reader::ReadDirOptions>& read_dir_options() {
  using O = dir_reader::ReadDirOptions;
  static const BoundRecord<O> r{"ReadDirOptions",
                                {bind({"includeShortcutTargets", K::kBool}, &O::include_shortcut_targets),
                                 bind({"includeHardLinkCounts", K::kBool}, &O::include_hard_link_counts),
                                 bind({"includeItemCounts", K::kOptBool}, &O::include_item_counts),
                                 bind({"includeHiddenItemCounts", K::kOptBool}, &O::include_hidden_item_counts),
                                 bind({"directoriesOnly", K::kOptBool}, &O::directories_only)}};
  return r;
}

const BoundRecord<dir_reader::DirItemCountOptions>& dir_item_count_options() {
  using O = dir_reader::DirItemCountOptions;
  static const BoundRecord<O> r{"DirItemCountOptions", {bind({"includeHidden", K::kOptBool}, &O::include_hidden)}};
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

const BoundRecord<global_search::GlobalSearchSettings>& global_search_settings() {
  using S = global_search::GlobalSearchSettings;
  static const BoundRecord<S> r{
      "GlobalSearchSettings",
      {bind({"scan_depth", K::kU64}, &S::scan_depth),
       bind({"ignored_paths", K::kTexts}, &S::ignored_paths),
       bind({"drive_roots", K::kTexts}, &S::drive_roots),
       bind({"parallel_scan", K::kBool}, &S::parallel_scan),
       bind<S>({"scan_reason", K::kVariant, nullptr, kScanReasons, true}, [](S& s, const OrderedJson& v) {
         s.scan_reason = global_search::parse_scan_reason(v.get<std::string>()).value_or(global_search::ScanReason::Manual);
       })}};
  return r;
}

const BoundRecord<global_search::IndexPathsSettings>& index_paths_settings() {
  using S = global_search::IndexPathsSettings;
  static const BoundRecord<S> r{"IndexPathsSettings",
                                {bind({"paths", K::kTexts}, &S::paths),
                                 bind({"scan_depth", K::kU64}, &S::scan_depth),
                                 bind({"ignored_paths", K::kTexts}, &S::ignored_paths)}};
  return r;
}

const BoundRecord<global_search::GlobalSearchQueryOptions>& global_search_query_options() {
  using O = global_search::GlobalSearchQueryOptions;
  static const BoundRecord<O> r{"GlobalSearchQueryOptions",
                                {bind({"limit", K::kU64}, &O::limit),
                                 bind({"include_files", K::kBool}, &O::include_files),
                                 bind({"include_directories", K::kBool}, &O::include_directories),
                                 bind({"exact_match", K::kBool}, &O::exact_match),
                                 bind({"typo_tolerance", K::kBool}, &O::typo_tolerance),
                                 bind({"min_score_threshold", K::kOptF32}, &O::min_score_threshold)}};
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
