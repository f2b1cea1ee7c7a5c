#pragma once
// Deleting a path for good without touching what a link points to, and the replacing rename.

#include <string_view>

#include "base/result.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::file_operations {

// Removes a file, a link (as itself) or a folder with everything below it (links inside removed,
// never followed). Trailing separators are ignored, so "link/" removes the link. Fails with the
// system error text; a partly removed folder stays partly removed.
Result<void> remove_path_permanently(std::string_view path);

// Renames `from` to `to`, replacing an existing file at `to`. The error keeps its code for
// callers that branch on it (a move falls back to copying on 17, 80 and 183).
platform::SysResult<void> rename_replacing(std::string_view from, std::string_view to);

}  // namespace nolvo::file_operations
