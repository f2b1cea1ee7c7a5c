#pragma once
// The launcher program: started by the folder verbs, it starts the program named in the launcher
// folder with the same arguments; when that program is gone it gives the folder verbs back to the
// system (restoring the recorded keys or removing its own), tells the user, opens the location
// in File Explorer and removes itself.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher_host.hpp"
#include "platform/registry.hpp"

namespace nolvo::default_file_manager {

inline constexpr std::string_view kLauncherCaption = "Nolvo File Manager";
inline constexpr std::string_view kLauncherRestoredText =
    "Nolvo File Manager could not be started. File Explorer was restored and will open this location.";
inline constexpr std::string_view kLauncherNotRestoredText =
    "Nolvo File Manager could not be started. This location will open in File Explorer, but the default file "
    "manager settings could not be restored. Reinstall or open Nolvo File Manager to repair them.";
inline constexpr std::string_view kSelfRemovalCommand =
    "ping 127.0.0.1 -n 3 >NUL & del /F /Q \"%NVX_LAUNCHER_FILE%\" & rmdir \"%NVX_LAUNCHER_DIR%\"";

// The registry is opened only when recovery needs it (nothing when it cannot be opened).
using RegistryOpener = std::function<std::shared_ptr<platform::Registry>()>;

// The program's entry: `args` are the arguments after the program name. Always ends with 0.
int open_target_or_recover(const std::vector<std::string>& args, platform::LauncherHost& host,
                           const RegistryOpener& open_registry);

// Registry part of recovery: restores the snapshot's original keys when its owned keys match the
// live ones, else removes only what still names the launcher at `own_path` (nothing is deleted
// when that path is unknown). A failure puts the keys back as they were. True when restored.
bool restore_folder_verbs(platform::Registry& registry, std::string_view launcher_folder,
                          const std::optional<std::string>& own_path);

}  // namespace nolvo::default_file_manager
