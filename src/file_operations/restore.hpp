#pragma once
// Putting items back from the Recycle Bin by the paths they were deleted from. Either every named
// path gets its item handed to the restore or nothing is restored.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/trash.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::file_operations {

// The key under which a path meets the Recycle Bin items' source paths: its text (invalid UTF-8
// replaced by U+FFFD); under the Windows policy with '\' turned into '/' and fully lower-cased.
// Nothing else is normalised: a trailing separator makes another key.
std::string recycle_bin_key(std::string_view path, PathPolicy policy = kPolicy);

// Of `items` (in listing order), the most recently deleted one for each of `paths`, in the order
// of `paths`. Fails with "Not found in the trash: {}" for the first path without one; an item is
// taken only once, so a path given twice fails the second time.
Result<std::vector<platform::TrashEntry>> select_trashed_items(const std::vector<std::string>& paths,
                                                               const std::vector<platform::TrashEntry>& items,
                                                               PathPolicy policy = kPolicy);

// Restores `items` to their original paths in one operation: two items for one path, or an
// occupied path, fail it before anything moves; an item is never put over an existing one.
Result<void> restore_trashed_entries(const std::vector<platform::TrashEntry>& items);

// For each path, the most recently deleted Recycle Bin item from it, restored in one operation.
// An occupied path fails with "Path already exists: {}" before the Recycle Bin is listed.
Result<void> restore_trashed_paths(const std::vector<std::string>& paths);

}  // namespace nolvo::file_operations
