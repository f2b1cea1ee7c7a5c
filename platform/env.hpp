#pragma once
// Process environment and the per-user base folders (XDG on Linux).

#include <optional>
#include <string>

namespace nolvo::platform {

std::optional<std::string> get_env(const char* name);

// The separator of folder lists such as PATH.
inline constexpr char kPathListSeparator = ':';

// The working folder of this process, nothing when it cannot be read.
std::optional<std::string> current_dir();

// Path of the running executable, nothing when it cannot be determined.
std::optional<std::string> current_executable_path();

// Per-user base folders: $XDG_DATA_HOME (~/.local/share), $XDG_CONFIG_HOME (~/.config),
// $XDG_CACHE_HOME (~/.cache), $XDG_STATE_HOME (~/.local/state). Nothing without a home folder.
std::optional<std::string> user_data_dir();
std::optional<std::string> user_config_dir();
std::optional<std::string> user_cache_dir();
std::optional<std::string> user_state_dir();

// The user's Downloads folder: XDG_DOWNLOAD_DIR from user_config_dir()/"user-dirs.dirs"
// ("$HOME/" expanded), else the home folder's "Downloads". Nothing without a home folder.
std::optional<std::string> user_downloads_dir();

}  // namespace nolvo::platform
