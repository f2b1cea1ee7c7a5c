#pragma once
// Removal of a whole folder tree by file descriptor: every folder is opened with O_NOFOLLOW and
// its entries removed with unlinkat relative to it, so a link met anywhere (or swapped in while
// the walk runs) is removed as itself and what it points to is never touched.

#include <string_view>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

// Removes `path`: a file or link with unlink, a folder with everything below it. Trailing
// separators are ignored, so "link/" names the link itself, not the folder it points to.
// A file system mounted inside the tree is never emptied (it fails with 32 while mounted).
// Stops at the first failure; what was removed until then stays removed.
SysResult<void> remove_tree_posix(std::string_view path);

}  // namespace nolvo::platform
