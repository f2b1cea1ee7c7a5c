#pragma once
// Deleting a selection of items, to the Recycle Bin (the freedesktop trash) or for good, and the
// pieces it shares with the delete jobs: the Recycle Bin capability test and the delete lists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {

// True for network (UNC) paths such as \\server\share; never under Posix.
bool is_unc_path(std::string_view path, PathPolicy policy = kPolicy);

// The upper-case drive letter of a Windows path ("C:\x", "\\?\C:\x"); none under Posix.
std::optional<char> drive_letter_of(std::string_view path, PathPolicy policy = kPolicy);

// False when the path's location has no Recycle Bin: a UNC path under Windows, a network file
// system under Posix.
bool recycle_bin_supports_path(std::string_view path, PathPolicy policy = kPolicy);

// The texts of `paths` whose location has no Recycle Bin, in input order.
std::vector<std::string> recycle_bin_unavailable_paths(const std::vector<std::string>& paths);

// Moves one item (a link as itself) to the Recycle Bin; fails with the outcome text.
Result<void> move_to_recycle_bin(std::string_view path);

// The distinct top-most paths of `paths`, longest first. Blank texts and duplicates go, and so
// does every path inside another listed one. Under Windows '\' becomes '/' first.
std::vector<std::string> collapse_nested_paths(const std::vector<std::string>& paths,
                                               PathPolicy policy = kPolicy);

// Deletes one item, to the trash or for good; fails with the outcome text.
Result<void> delete_item(const std::string& path, bool use_trash);

// Deletes the top-most items of `paths`, each to the trash or for good, never stopping early.
FileOperationResult delete_items(const std::vector<std::string>& paths, bool use_trash);

}  // namespace nolvo::file_operations
