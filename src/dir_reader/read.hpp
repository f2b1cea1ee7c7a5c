#pragma once
// The listing jobs and batch queries of the directory reader. Each is blocking and runs wherever
// its caller runs it (the runtime's blocking pool for the commands).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/dir_reader/records.hpp"

namespace nolvo::dir_reader {

// Listings of this many items or more build their entries on the parallel pool.
inline constexpr size_t kParallelBuildThreshold = 64;

// Lists the folder at `path`: folders first, then the rest, each by lower-cased name; equal keys
// keep the enumeration order. Error texts carry `path` as given.
Result<ReadDirResult> read_dir_entries_job(std::string_view path, const ReadDirOptions& options);

// The compact JSON text of read_dir_entries_job's result (json_text.hpp), written from the
// records where they were built, without moving them into order first.
Result<std::string> read_dir_text_job(std::string_view path, const ReadDirOptions& options);

// A listing's records and the order of its entries, for writing its text in pieces
// (write_json_text) rather than holding it whole.
struct SortedListing {
  ReadDirResult head;             // everything but the entries
  std::vector<DirEntry> entries;  // in enumeration order, left-out ones included
  std::vector<uint32_t> order;    // the listed entries, sorted
};

// read_dir_entries_job's listing before its records are moved into order.
Result<SortedListing> read_dir_sorted_job(std::string_view path, const ReadDirOptions& options);

// The record of one path with every option on; a dangling link gets its record.
Result<DirEntry> read_dir_entry_job(std::string_view path);

// Link facts of each path, in the given order; repeats (after normalising), protected items and
// unreadable paths are left out.
std::vector<LinkMetadata> read_link_metadata_job(std::span<const std::string> paths, const ReadDirOptions& options);

// Item counts of each path that is a folder (links followed), in the given order; repeats,
// protected items and folders that cannot be enumerated are left out.
std::vector<DirItemCount> count_dir_items_job(std::span<const std::string> paths, const DirItemCountOptions& options);

// The folder a .lnk file at `path` points to, '/'-separated; absent unless the file is a
// shortcut whose target is an existing folder.
std::optional<std::string> resolve_windows_directory_shortcut(std::string_view path);

}  // namespace nolvo::dir_reader
