#pragma once
// Path texts for the shell commands: backslashed forms, candidates to try, parents and comparison
// keys, and the user's profile folder. Pure text rules take a PathPolicy. Under the Windows
// policy nothing is resolved through the file system (this system's files are POSIX); under the
// POSIX policy '\' is an ordinary character and the canonical form is realpath's.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/path_policy.hpp"
#include "platform/shell_menus.hpp"
#include "platform/shell_namespace.hpp"

namespace nolvo::open_with {

using platform::PathPolicy;

// Windows: every '/' turned into '\'. POSIX: the text unchanged.
std::string to_backslash_path(PathPolicy policy, std::string_view path);

// The backslashed text resolved to its canonical form when possible (POSIX), else kept; then the
// long-path prefixes dropped ("\\?\UNC\" becomes "\\", "\\?\" goes) under Windows. Never fails.
std::string normalize_shell_path(PathPolicy policy, std::string_view path);

// The distinct, non-empty forms of `path` to try in order: the backslashed text, the normalized
// text and, for an existing folder (POSIX), the normalized text with exactly one trailing separator.
std::vector<std::string> shell_path_candidates(PathPolicy policy, std::string_view path);

// The backslashed path without its last component; nothing for a root, a share root, a bare
// drive or an empty text; "" for a single relative name.
std::optional<std::string> parent_of_path(PathPolicy policy, std::string_view path);

// The one parent folder of all `paths` (drive letters compared without regard to case, other
// components exactly), or "No paths provided", "Path has no parent: {}", or "Selected items must
// be in the same folder for combined properties".
Result<std::string> common_parent_folder(PathPolicy policy, std::span<const std::string> paths);

// normalize_shell_path with '\' turned into '/' (Windows) and trailing '/' dropped while more
// than one character is left; compared byte for byte.
std::string path_compare_key(PathPolicy policy, std::string_view path);

// True when `path` is the profile folder that `shell` reports.
bool is_user_profile_path(PathPolicy policy, std::string_view path, platform::ShellNamespace& shell);

// The item ID list of `path`: the profile folder's known-folder list for the profile, else the
// parsed list; "Failed to resolve shell path '{}'" when neither works.
Result<platform::ItemId> path_to_id_list(PathPolicy policy, std::string_view path, platform::ShellNamespace& shell);

// Whether two folder paths name the same folder by components (drive letters compared without
// regard to case, other components exactly; trailing separators make no difference).
bool same_folder(PathPolicy policy, std::string_view a, std::string_view b);

// A bind context. Ours carries nothing and cannot fail to be made.
struct BindContext {};
Result<BindContext> create_shell_bind_context();

// The shell item of `path`: the profile folder's known-folder item for the profile ("Failed to
// resolve user profile folder: {}"), else the parsed item ("Failed to create shell item for
// '{}': {}").
Result<platform::ItemId> create_shell_item(PathPolicy policy, std::string_view path, platform::ShellNamespace& shell);

// The context menu of one item together with the ID list it was made for.
struct ShellContextMenu {
  std::unique_ptr<platform::ContextMenu> menu;
  platform::ItemId id;
};

// The menu of `id` through its parent folder; "Failed to get context menu: {}".
Result<ShellContextMenu> context_menu_for_id_list(platform::ItemId id, platform::ShellMenus& menus);

}  // namespace nolvo::open_with
