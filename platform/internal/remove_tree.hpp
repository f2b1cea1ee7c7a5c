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
// Stops at the first failure; what was removed until then stays removed. A read-only folder of
// this process's user is emptied as remove_entry_at describes.
SysResult<void> remove_tree_posix(std::string_view path);

// Removes the entry `name` of the folder open as `dir_fd` (flags 0 or AT_REMOVEDIR). When that is
// refused and the folder belongs to this process's user but lacks the owner's write bit, the bit
// is added to the folder and the removal tried once more (the mode is put back when that fails
// too). Modes of anything the user does not own are never changed. Answers 0 or the errno of the
// (last) failure.
int remove_entry_at(int dir_fd, const char* name, int flags);

// remove_entry_at for `path` (flags 0 or AT_REMOVEDIR); the parent folder is opened only when
// the plain removal is refused.
int remove_entry(const std::string& path, int flags);

}  // namespace nolvo::platform
