#pragma once
// Folders only this user may use (sockets, temporary files), in places others can write to.

#include <cstdint>
#include <string>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

// Creates `dir` with mode 0700 when missing (its parent must exist). Fails with 5 when what is
// there is a link, not a folder, someone else's or open to others, so nothing planted is used.
SysResult<void> ensure_private_dir(const std::string& dir);

// The effective user id of this process, for per-user names in shared folders.
uint32_t current_user_id();

}  // namespace nolvo::platform
