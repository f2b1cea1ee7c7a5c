#pragma once
// Making the program the default file manager and undoing it: enabling (with the take-over of an
// older version's launcher), disabling with an exact restore, repairing, the start-up migration
// and the checks the interface and the open-with list ask.

#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "platform/registry.hpp"
#include "src/default_file_manager/internal/registry_snapshot.hpp"

namespace nolvo::default_file_manager {

inline constexpr std::string_view kPackagedRefusal =
    "Setting Nolvo File Manager as the default file manager is not available in the Microsoft Store version.";
inline constexpr std::string_view kPortableRefusal =
    "Setting Nolvo File Manager as the default file manager is not available in the portable version.";

// What the operations work on. `print` writes one line to standard error.
struct DefaultFileManagerContext {
  platform::Registry& registry;
  AppDataDirResolver app_data_dir;
  bool packaged = false;  // a packaged installation
  bool portable = false;  // the portable build
  std::function<void(std::string_view)> print;
};

// Whether this program is the default file manager: through its current launcher with current
// files, an older version's launcher, or keys still equal to the snapshot's owned keys.
Result<bool> is_default_file_manager(const DefaultFileManagerContext& context);
// Refuses packaged and portable builds, then enables or disables; the state afterwards.
Result<bool> set_default_file_manager(const DefaultFileManagerContext& context, bool enabled);
// At start-up: repairs, migrates an older version's integration, or re-enables when the keys still
// equal the snapshot's owned keys.
Result<void> migrate_legacy_default_file_manager(const DefaultFileManagerContext& context);
// True while a launcher of this program (current with current files, or legacy) owns the verbs.
Result<bool> default_file_manager_launcher_active(const DefaultFileManagerContext& context);

}  // namespace nolvo::default_file_manager
