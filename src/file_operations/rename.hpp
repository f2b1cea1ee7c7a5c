#pragma once
// Giving one item a new name in its folder. Most of the work is deciding whether the new name
// meets another item; names are compared ignoring case, as on Windows, so a.txt cannot become
// B.txt beside b.txt even on a case-sensitive file system. A rename that only changes the case
// of letters goes through attempts that end, if the file system keeps the old case, in a detour
// through a temporary name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {

// Renames the item at `source_path` (a link as itself) to `new_name`, which is not trimmed.
// Always answers: refusal texts, the system error text or the detour's texts.
FileOperationResult rename_item(std::string_view source_path, std::string_view new_name);

// The case-only rename: a rename that never replaces, a plain replacing attempt, then the detour
// through ".nvx-rename-{pid}-{nanos}-{attempt}" beside the item, putting the old name back when
// the last move fails.
FileOperationResult rename_via_temporary_name(std::string_view source, std::string_view target,
                                              std::string_view new_name);

// One rename from `source` to `target`. It never replaces: the checks before it refuse every
// item already there, and this also refuses one that appeared since.
FileOperationResult rename_plain(std::string_view source, std::string_view target);

// True when the two final names differ only in case and both paths denote one item: the same
// canonical path, or a listing of the folder that holds no other entry named as the target.
bool is_case_only_rename_of_same_item(std::string_view source, std::string_view target);

// Byte-equal, or both valid UTF-8 and equal after ASCII folding or full Unicode lower-casing.
bool names_equal_ignoring_case(std::string_view a, std::string_view b);

// True when both paths canonicalise to the same path. Links above the final name are followed;
// a link itself is compared as the link, never as what it points to.
bool same_canonical_path(std::string_view a, std::string_view b);

// The entry names of `folder` in listing order.
platform::SysResult<std::vector<std::string>> list_directory_names(std::string_view folder);

// The stored name of the entry of `folder` matching `name`: the exact one, else the first equal
// ignoring case, else none. A failed listing is tried once more before it fails.
platform::SysResult<std::optional<std::string>> find_entry_name(std::string_view folder, std::string_view name);

// Renames without ever replacing an existing item: 183 when `to` is taken.
platform::SysResult<void> move_without_replace(std::string_view from, std::string_view to);

}  // namespace nolvo::file_operations
