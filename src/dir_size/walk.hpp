#pragma once
// Counting one folder tree: the root is scanned by the calling thread, its subfolders go into a
// depth-first queue shared with one to four low-priority helper threads (local folders only).
// Cancellation and the deadline are checked every 64 entries and between folders. Links and
// mount points below the root are neither counted nor entered; a link given as the root is
// followed. Each finished subtree of the root is cached as it completes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sys_error.hpp"
#include "src/dir_size/registry.hpp"
#include "src/dir_size/internal/result.hpp"

namespace nolvo::dir_size {

// Counts the tree at `path`. Answers Complete (cached), Partial when the deadline passed (cached
// under `timeout`), Cancelled when `cancel` was set (nothing cached under the root), or Error.
DirSizeResult walk_dir_size(std::string_view path, Timeout timeout, const CancelFlag& cancel,
                            const std::shared_ptr<DirSizeProgressCounters>& progress);

// An Error record for `path` with all numbers 0.
DirSizeResult dir_size_error_result(std::string_view path, std::string message);

// "Path does not exist", "Access denied", or the system's text of any other error.
std::string describe_io_error(const platform::SysError& error);

// Walks started since the process began (a test seam: requests that share a walk start one).
uint64_t dir_size_walk_count();

// The number of helper threads for `logical_processors` (0: unknown): max(1, min(4, n / 4)).
size_t dir_size_helper_count(unsigned logical_processors);

}  // namespace nolvo::dir_size
