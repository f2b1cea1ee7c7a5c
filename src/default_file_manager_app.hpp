#pragma once
// The default-file-manager operations as this process runs them: on the user's registry, with
// the shell's application data folder, packaging and the portable cell, and messages on
// standard error.

#include "base/result.hpp"
#include "host/core/app.hpp"

namespace nolvo {

Result<bool> is_default_file_manager(const host::AppHandle& app);
Result<bool> set_default_file_manager(const host::AppHandle& app, bool enabled);
// Called by the set-up hook; the hook prints the error and goes on.
Result<void> migrate_legacy_default_file_manager(const host::AppHandle& app);
// For the open-with list of a folder; never reads the snapshot.
Result<bool> default_file_manager_launcher_active();

}  // namespace nolvo
