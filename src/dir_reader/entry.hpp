#pragma once
// The entry record of one path and the facts it is made of: metadata in Windows terms read through
// platform::fs(), link facts, item counts. Blocking; keeps no state; never writes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs.hpp"
#include "src/dir_reader/records.hpp"

namespace nolvo::dir_reader {

struct DirEntryOptions {
  bool include_shortcut_targets = false;
  bool include_hard_link_counts = false;
  bool include_item_counts = false;
  bool include_hidden_item_counts = true;
};

DirEntryOptions entry_options(const ReadDirOptions& options);

// The record of `path`. Absent for a protected system item, when the own metadata cannot be
// read, when the path is not valid UTF-8, and for a reparse point that is no link, no junction
// and cannot be opened through. The path becomes the record's (normalised) `path`.
std::optional<DirEntry> build_dir_entry(std::string path, const DirEntryOptions& options);

// As above, with the own metadata read by `read_own(path)` (called once, after the path passed
// its checks) in place of fs().metadata(path, Follow::kNo).
using OwnMetadataReader = std::function<platform::SysResult<platform::FileMetadata>(const std::string& path)>;
std::optional<DirEntry> build_dir_entry(std::string path, const DirEntryOptions& options,
                                        const OwnMetadataReader& read_own);

// The tag stored at `path` when `attributes` mark a reparse point; absent otherwise or unreadable.
std::optional<uint32_t> read_reparse_tag(std::string_view path, uint32_t attributes);

struct UnixTimes {
  uint64_t modified = 0;
  uint64_t accessed = 0;
  uint64_t created = 0;
};

// Whole milliseconds since 1970 (truncated); 0 for earlier times and for an unknown creation time.
UnixTimes file_times_to_unix_ms(const platform::FileMetadata& meta);

// The items of the folder at `path` (links followed) whose entry can be built; with
// `include_hidden` false, hidden items and names starting with '.' are left out. Absent when the
// folder cannot be enumerated.
std::optional<uint32_t> count_dir_items(std::string_view path, bool include_hidden);

// The link facts of `path` from its own and effective metadata and its exact reparse tag.
LinkInfo compute_link_info(std::string_view path, const platform::FileMetadata& own,
                           const platform::FileMetadata& effective, const DirEntryOptions& options,
                           std::optional<uint32_t> exact_tag);

// The target of the symbolic link or junction at `path` (a relative one joined to the link's
// folder) and whether it exists. Both absent when `include_shortcut_targets` is false.
std::pair<std::optional<std::string>, std::optional<LinkStatus>> read_link_target(std::string_view path,
                                                                                bool include_shortcut_targets);

// The target that the shortcut file at `path` stores, unexpanded and unchecked.
std::optional<std::string> resolve_shortcut_target(std::string_view path);

// Whether something exists at `path` with links followed. A sharing violation (32) or a file that
// cannot be accessed (1920) counts as existing; other failures are returned.
platform::SysResult<bool> path_exists_following_links(std::string_view path);

}  // namespace nolvo::dir_reader
