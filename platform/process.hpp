#pragma once
// Starting other programs.

#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

// Starts `program`, found by name through PATH, with `args` (without a shell), and does not wait
// for it; a background thread reaps it when it ends.
SysResult<void> spawn_detached(std::string_view program, const std::vector<std::string>& args);

}  // namespace nolvo::platform
