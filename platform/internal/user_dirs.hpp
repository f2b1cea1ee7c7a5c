#pragma once
// The per-user special folders of "user-dirs.dirs" (xdg-user-dirs), written by the desktop as
// shell assignments such as XDG_DOWNLOAD_DIR="$HOME/Downloads".

#include <optional>
#include <string>
#include <string_view>

namespace nolvo::platform {

// The folder that the last valid assignment to `key` in `text` names: "$HOME/rel" becomes
// `home` + "/rel", "$HOME" alone `home`, "/abs" stays; backslash escapes are undone and
// trailing slashes dropped. Other values (relative, empty, holding NUL) are ignored.
std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key, std::string_view home);

// Largest "user-dirs.dirs" read; the rest of a longer file is ignored.
inline constexpr size_t kMaxUserDirsBytes = 64 * 1024;

}  // namespace nolvo::platform
