#pragma once
// Which paths may have a system icon, and icon location texts.

#include <string>
#include <string_view>

#include "platform/path_policy.hpp"

namespace nolvo::system_icons {

// The trimmed text is not empty, holds no "://", and starts neither with "::{" nor (in any ASCII
// case) with "shell:": no URLs and no shell namespace paths.
bool is_file_system_path(std::string_view path);

// Absolute under `policy`, existing (links followed), not among the app execution aliases, and a
// file-system path.
bool is_usable_icon_source(platform::PathPolicy policy, std::string_view path);

// `location` without a trailing ",index" (digits and '-' only, blanks around allowed); the whole
// text when there is none.
std::string strip_icon_location_index(std::string_view location);

}  // namespace nolvo::system_icons
