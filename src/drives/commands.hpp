#pragma once
// The drive list as an asynchronous command.

#include <vector>

#include "base/result.hpp"
#include "runtime/asio.hpp"
#include "src/drives/internal/drives.hpp"

namespace nolvo::drives {

// Runs list_system_drives on the blocking pool and waits for it without a time-out. Fails with
// "Failed to enumerate system drives: {}" and the runtime's text when the job ends abnormally.
runtime::Task<Result<std::vector<DriveInfo>>> get_system_drives();

}  // namespace nolvo::drives
