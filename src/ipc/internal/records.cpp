/*
 * Holds the tables that describe how JSON records are decoded and which struct field each key
 * fills. Every record function builds its table on the first call and then returns a reference to
 * that same object. A handler passes the table to `read_record`, which uses it twice: as the spec
 * for converting the argument, and to copy the converted members into a fresh struct. Tables can
 * nest, as the lists of per-path resolutions do. Two lists of accepted names for variants are kept
 * here as well.
 */
#include "src/ipc/internal/records.hpp"

#include <array>

namespace nolvo::ipc::records {
namespace {

using K = ArgKind;

// These arrays have static storage, so the spans handed out below stay valid for the whole run.
constexpr std::array<std::string_view, 4> kLinkCreationKinds = {"symlink", "shortcut", "hardlink", "junction"};
constexpr std::array<std::string_view, 5> kScanReasons = {"manual", "startup", "idle", "driveChange",
                                                          "settingsChange"};

}  // namespace

std::span<const std::string_view> link_creation_kinds() { return kLinkCreationKinds; }
std::span<const std::string_view> global_search_scan_reasons() { return kScanReasons; }

// Other tables keep the address of this one, so it has to be a static object and never a
// temporary. Since they call this function while being built, it is finished before them and
// destroyed after them.
const BoundRecord<file_operations::PathResolution>& path_resolution() {
  using P = file_operations::PathResolution;
  // Initialization of a local static runs once, even when several threads make the first call
  // together.
  static const BoundRecord<P> r{"PathResolution",
                                {bind({"destination_path", K::kText}, &P::destination_path),
                                 bind({"resolution", K::kText}, &P::resolution)}};
  return r;
}

// Most fields belong to the base `CopyMoveJobInputs`. `&R::kind` has the base's member type, so
// `bind` yields a member of the base, which `BoundMember`'s converting constructor adapts to the
// request. `job_id` is the request's own field and binds directly.
const BoundRecord<CopyMoveJobRequest>& copy_move_job_request() {
  using R = CopyMoveJobRequest;
  // The keys of the nested records are in snake_case although the outer ones are in camelCase:
  // `{"perPathResolutions": [{"destination_path": ..., "resolution": ...}]}`. Changing either
  // style would break the callers that send it.
  static const BoundRecord<R> r{"CopyMoveJobRequest",
                                {bind({"kind", K::kText}, &R::kind),
                                 bind({"sourcePaths", K::kTexts}, &R::source_paths),
                                 bind({"destinationPath", K::kText}, &R::destination_path),
                                 bind({"conflictResolution", K::kOptText}, &R::conflict_resolution),
                                 bind({"perPathResolutions", K::kOptRecords}, &R::per_path_resolutions, path_resolution()),
                                 bind({"jobId", K::kText}, &R::job_id)}};
  return r;
}

// The first two flags have a plain kind, the other three an optional one. A null or absent
// optional never reaches its setter: with only `includeShortcutTargets` and
// `includeHardLinkCounts` sent, the remaining fields keep the defaults of the struct.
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

// `{"includeHidden": true}` sets the one field; an empty record leaves it as the struct
// initializes it.
const BoundRecord<dir_reader::DirItemCountOptions>& dir_item_count_options() {
  using O = dir_reader::DirItemCountOptions;
  static const BoundRecord<O> r{"DirItemCountOptions", {bind({"includeHidden", K::kOptBool}, &O::include_hidden)}};
  return r;
}

// The setter converts with `get`, which does not check the range of a number. A numeric kind
// therefore has to be as narrow as its field: for a 16-bit port, 65536 let through by a wider kind
// would turn into 0.
const BoundRecord<drives::NetworkShareParams>& network_share_params() {
  using P = drives::NetworkShareParams;
  static const BoundRecord<P> r{"NetworkShareParams",
                                {bind({"protocol", K::kText}, &P::protocol),
                                 bind({"host", K::kText}, &P::host),
                                 bind({"port", K::kOptU16}, &P::port),
                                 bind({"username", K::kOptText}, &P::username),
                                 bind({"password", K::kOptText}, &P::password),
                                 bind({"remote_path", K::kText}, &P::remote_path),
                                 bind({"mount_name", K::kText}, &P::mount_name)}};
  return r;
}

// The reason is the one member that needs its own setter, because it arrives as a name and is
// stored as an enum. The template argument in `bind<S>` is required: a lambda does not let the
// compiler deduce the struct, but once that is given it converts to the function pointer. For the
// same reason the lambda cannot capture anything.
const BoundRecord<global_search::GlobalSearchSettings>& global_search_settings() {
  using S = global_search::GlobalSearchSettings;
  static const BoundRecord<S> r{
      "GlobalSearchSettings",
      {bind({"scan_depth", K::kU64}, &S::scan_depth),
       bind({"ignored_paths", K::kTexts}, &S::ignored_paths),
       bind({"drive_roots", K::kTexts}, &S::drive_roots),
       bind({"parallel_scan", K::kBool}, &S::parallel_scan),
       bind<S>({"scan_reason", K::kVariant, nullptr, kScanReasons, true}, [](S& s, const OrderedJson& v) {
         // `Manual` covers a name that is accepted by the list but unknown to the parser, for
         // instance one added in only one of the two places. A reason left out does not come
         // through here and keeps the struct's default.
         s.scan_reason = global_search::parse_scan_reason(v.get<std::string>()).value_or(global_search::ScanReason::Manual);
       })}};
  return r;
}

// Though two keys also occur in the search settings, they fill another struct, so a change to one
// table does not carry over to the other.
const BoundRecord<global_search::IndexPathsSettings>& index_paths_settings() {
  using S = global_search::IndexPathsSettings;
  static const BoundRecord<S> r{"IndexPathsSettings",
                                {bind({"paths", K::kTexts}, &S::paths),
                                 bind({"scan_depth", K::kU64}, &S::scan_depth),
                                 bind({"ignored_paths", K::kTexts}, &S::ignored_paths)}};
  return r;
}

// Only the score threshold is optional. When it is null or absent the setter is skipped and the
// field keeps its default.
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

// With every member optional, `{}` is a valid record and gives the default struct. Keys and fields
// are paired only here, so `progressEventId` reaches `progress_event_id` through this line and not
// by any conversion of names.
const BoundRecord<extensions::SharedBinaryDownloadOptions>& shared_binary_download_options() {
  using O = extensions::SharedBinaryDownloadOptions;
  static const BoundRecord<O> r{"SharedBinaryDownloadOptions",
                                {bind({"integrity", K::kOptText}, &O::integrity),
                                 bind({"version", K::kOptText}, &O::version),
                                 bind({"progressEventId", K::kOptText}, &O::progress_event_id),
                                 bind({"cancellationId", K::kOptText}, &O::cancellation_id)}};
  return r;
}

// Two members look the same as in the table above but cannot be shared with it, since a bound
// member fits only its own struct or one derived from it.
const BoundRecord<extensions::BinaryDownloadOptions>& binary_download_options() {
  using O = extensions::BinaryDownloadOptions;
  static const BoundRecord<O> r{"BinaryDownloadOptions",
                                {bind({"integrity", K::kOptText}, &O::integrity),
                                 bind({"allowMissingIntegrity", K::kOptBool}, &O::allow_missing_integrity),
                                 bind({"cancellationId", K::kOptText}, &O::cancellation_id)}};
  return r;
}

// The three archive tables fill the same struct, each setting only the fields of its variant and
// leaving the others at their defaults. None of them binds the tag `kind`, so the table has to be
// chosen from the tag before the record is decoded.
const BoundRecord<archive::ArchiveJobRequest>& archive_compress_request() {
  using A = archive::ArchiveJobRequest;
  static const BoundRecord<A> r{"compress",
                                {bind({"sourcePaths", K::kTexts}, &A::source_paths),
                                 bind({"destinationZipPath", K::kText}, &A::destination_zip_path)}};
  return r;
}

const BoundRecord<archive::ArchiveJobRequest>& archive_extract_here_request() {
  using A = archive::ArchiveJobRequest;
  // The per-path choices reuse the table of the copy and move jobs, so a change to its keys
  // affects both kinds of job.
  static const BoundRecord<A> r{"extractHere",
                                {bind({"archivePath", K::kText}, &A::archive_path),
                                 bind({"destinationDir", K::kText}, &A::destination_dir),
                                 bind({"password", K::kOptText}, &A::password),
                                 bind({"encoding", K::kOptText}, &A::encoding),
                                 bind({"perPathResolutions", K::kOptRecords}, &A::per_path_resolutions, path_resolution())}};
  return r;
}

// `destinationDir` is not bound here, so `destination_dir` keeps its default, and code that runs
// this variant cannot take the target folder from that field.
const BoundRecord<archive::ArchiveJobRequest>& archive_extract_to_named_folder_request() {
  using A = archive::ArchiveJobRequest;
  static const BoundRecord<A> r{"extractToNamedFolder",
                                {bind({"archivePath", K::kText}, &A::archive_path),
                                 bind({"password", K::kOptText}, &A::password),
                                 bind({"encoding", K::kOptText}, &A::encoding),
                                 bind({"perPathResolutions", K::kOptRecords}, &A::per_path_resolutions, path_resolution())}};
  return r;
}

}  // namespace nolvo::ipc::records
