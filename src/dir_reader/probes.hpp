#pragma once
// Quick questions about paths: existence, plain file, folder, parent folder, and the timed and
// batched forms the interface uses for paths that may be slow. The synchronous probes block for as
// long as their system calls take and never fail.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "runtime/asio.hpp"
#include "src/dir_reader/path_text.hpp"
#include "src/dir_reader/records.hpp"

namespace nolvo::dir_reader {

inline constexpr uint64_t kDefaultProbeTimeoutMs = 2500;
// Existence tests of path_exists_with_timeout that may run at once.
inline constexpr size_t kPathProbePermits = 4;

// Whether the entry's facts can be read with links followed; a dangling link is false.
bool path_exists(std::string_view path);

// Whether the entry itself (links not followed) is neither a folder nor a link.
bool path_is_regular_file(std::string_view path);

// For each path, whether the entry itself is a folder (junctions and links to folders are not).
std::vector<bool> paths_are_directories(std::span<const std::string> paths);

// The parent of `path` by the path grammar of `policy`, '\' turned into '/' under Windows; absent
// for an empty path and for a path that is only a prefix and/or a root. "docs" gives "".
std::optional<std::string> parent_dir(std::string_view path, PathPolicy policy = kPolicy);

// The existence test of path_exists raced against `timeout_ms` (2500 when absent) on the blocking
// pool, after waiting for one of four process-wide permits; the wait does not count. Absent when
// the time-out won or the job ended abnormally. A timed-out test keeps its permit until it returns.
runtime::Task<std::optional<bool>> path_exists_with_timeout(std::string path, std::optional<uint64_t> timeout_ms);

// The record read_dir_entry_job builds, raced against `timeout_ms` (2500 when absent). Fails with
// the job's own text, "Failed to read path: {}" or "Reading path timed out after {} ms".
runtime::Task<Result<DirEntry>> get_dir_entry_with_timeout(std::string path, std::optional<uint64_t> timeout_ms);

// count_dir_items_job on the blocking pool, without a time-out; "Failed to read directory item
// counts: {}" when the job ended abnormally.
runtime::Task<Result<std::vector<DirItemCount>>> get_dir_item_counts_batch(std::vector<std::string> paths,
                                                                           DirItemCountOptions options);

// read_link_metadata_job on the blocking pool, without a time-out; "Failed to read link
// metadata: {}" when the job ended abnormally.
runtime::Task<Result<std::vector<LinkMetadata>>> get_link_metadata_batch(std::vector<std::string> paths,
                                                                         ReadDirOptions options);

}  // namespace nolvo::dir_reader
