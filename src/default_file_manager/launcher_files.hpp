#pragma once
// The launcher folder: where the launcher program and the file naming its launch target live,
// whether they are current, writing and removing them. Every location is built from the
// LOCALAPPDATA environment variable.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::default_file_manager {

enum class LauncherKind { kCurrent, kLegacy };

inline constexpr std::string_view kLauncherExecutableName = "nolvo-file-manager-launcher.exe";
inline constexpr std::string_view kLaunchTargetFileName = "launch-target.txt";
inline constexpr std::string_view kLegacyLauncherFolderName = "Nolvo File Manager";
inline constexpr std::string_view kNoLauncherLocalAppData =
    "Failed to resolve LOCALAPPDATA for the default file manager launcher";

// The launcher program this build writes out, byte for byte.
std::string_view embedded_launcher_image();

// The launcher folder of `kind`; nothing when LOCALAPPDATA is unset.
std::optional<std::string> launcher_folder_of(LauncherKind kind);
// The launcher executable of `kind`, or kNoLauncherLocalAppData.
Result<std::string> launcher_path(LauncherKind kind);

// The running executable's path.
Result<std::string> resolve_launch_target();
// The file's bytes; nothing when it is missing.
Result<std::optional<std::string>> read_file_if_exists(std::string_view path);
// True when the launch-target file holds exactly `target` and the launcher is exactly the image.
Result<bool> launcher_files_current(std::string_view target);
// Rewrites both files unless they are current; the launcher is left executable.
Result<void> install_default_file_manager_launcher(std::string_view target);
// Removes the launcher, the launch-target file and the snapshot from `folder`, then the folder
// when it is empty; a folder that still holds other files stays.
Result<void> remove_default_file_manager_launcher(std::string_view folder);
// The same on the current or legacy folder; nothing to do when LOCALAPPDATA is unset.
Result<void> remove_current_launcher();
Result<void> remove_legacy_launcher();

}  // namespace nolvo::default_file_manager
