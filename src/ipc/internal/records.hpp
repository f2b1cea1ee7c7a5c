#pragma once
// The record arguments of the catalogue's commands, with their members in declaration order and
// under the records' own names (camelCase or snake_case as each record has them).

#include <span>
#include <string_view>

#include "src/archive/jobs.hpp"
#include "src/dir_reader/records.hpp"
#include "src/drives/network_shares.hpp"
#include "src/extensions/binaries.hpp"
#include "src/file_operations/copy_move_job.hpp"
#include "src/global_search/commands.hpp"
#include "src/ipc/decode.hpp"
#include "src/ipc/internal/record_binding.hpp"

namespace nolvo::ipc::records {

// A copy/move job as the interface asks for it: the job's inputs and the id it chose.
struct CopyMoveJobRequest : file_operations::CopyMoveJobInputs {
  std::string job_id;
};

// {destination_path, resolution}: one per-path conflict choice.
const BoundRecord<file_operations::PathResolution>& path_resolution();
// {kind, sourcePaths, destinationPath, conflictResolution, perPathResolutions, jobId}.
const BoundRecord<CopyMoveJobRequest>& copy_move_job_request();
// {includeShortcutTargets, includeHardLinkCounts, includeItemCounts, includeHiddenItemCounts,
// directoriesOnly}.
const BoundRecord<dir_reader::ReadDirOptions>& read_dir_options();
// {includeHidden}.
const BoundRecord<dir_reader::DirItemCountOptions>& dir_item_count_options();
// {protocol, host, port, username, password, remote_path, mount_name}.
const BoundRecord<drives::NetworkShareParams>& network_share_params();
// {scan_depth, ignored_paths, drive_roots, parallel_scan, scan_reason}; the reason may be left out.
const BoundRecord<global_search::GlobalSearchSettings>& global_search_settings();
// {paths, scan_depth, ignored_paths}.
const BoundRecord<global_search::IndexPathsSettings>& index_paths_settings();
// {limit, include_files, include_directories, exact_match, typo_tolerance, min_score_threshold}.
const BoundRecord<global_search::GlobalSearchQueryOptions>& global_search_query_options();
// {integrity, version, progressEventId, cancellationId}.
const BoundRecord<extensions::SharedBinaryDownloadOptions>& shared_binary_download_options();
// {integrity, allowMissingIntegrity, cancellationId}.
const BoundRecord<extensions::BinaryDownloadOptions>& binary_download_options();
// The members of the archive job request's variants, after its tag `kind`: "compress"
// {sourcePaths, destinationZipPath}; "extractHere" {archivePath, destinationDir, password,
// encoding, perPathResolutions}; "extractToNamedFolder" the same without destinationDir.
const BoundRecord<archive::ArchiveJobRequest>& archive_compress_request();
const BoundRecord<archive::ArchiveJobRequest>& archive_extract_here_request();
const BoundRecord<archive::ArchiveJobRequest>& archive_extract_to_named_folder_request();

// "symlink", "shortcut", "hardlink", "junction".
std::span<const std::string_view> link_creation_kinds();
// "manual", "startup", "idle", "driveChange", "settingsChange".
std::span<const std::string_view> global_search_scan_reasons();

}  // namespace nolvo::ipc::records
