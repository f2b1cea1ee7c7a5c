/*
 * Rewrites path texts into the forms the shell calls need and uses them to obtain item IDs and
 * menus. `normalize_shell_path` is the base: the candidate list and the comparison key are both
 * built on it. The key in turn decides whether a path is the profile folder, and that decides
 * whether an item comes from `profile_item` or from `parse`. Parent lookup works on split
 * components instead and never touches the file system.
 */
#include "src/open_with/internal/shell_paths.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/unicode.hpp"
#include "platform/fs.hpp"

namespace nolvo::open_with {
namespace {

using platform::PathParts;

// A drive-letter prefix ("C:", "\\?\C:") with its letter lower-cased, other prefixes as they are.
std::string prefix_key(std::string_view prefix) {
  std::string out(prefix);
  // Only a prefix ending in a colon has a drive letter, so "\\?\C:" becomes "\\?\c:" while the
  // server and share names of "\\srv\share" keep their case.
  if (out.size() >= 2 && out.back() == ':') {
    char& letter = out[out.size() - 2];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool same_folder(PathPolicy policy, std::string_view a, std::string_view b) {
  PathParts pa = platform::split_path(policy, a);
  PathParts pb = platform::split_path(policy, b);
  // `has_root` must match too, since "C:\a" and the drive-relative "C:a" have the same prefix and
  // the same parts.
  return prefix_key(pa.prefix) == prefix_key(pb.prefix) && pa.has_root == pb.has_root && pa.parts == pb.parts;
}

std::string to_backslash_path(PathPolicy policy, std::string_view path) {
  std::string out(path);
  if (policy == PathPolicy::Windows) std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string normalize_shell_path(PathPolicy policy, std::string_view path) {
  std::string text = to_backslash_path(policy, path);
  if (policy == PathPolicy::Posix) {
    // The result goes back to the file system, so a name's bytes stay as they are.
    if (text.empty()) return text;
    // Resolving fails for a path that does not exist, for example; the given text then stands in,
    // so callers get a usable string either way.
    platform::SysResult<std::string> canonical = platform::fs().canonical_path(text);
    return canonical ? std::move(*canonical) : text;
  }
  text = unicode::lossy_utf8(text);
  // The longer prefix has to be tested first, because "\\?\UNC\srv\share" also starts with "\\?\"
  // and would end up as "UNC\srv\share". Slashes are already turned at this point, so "//?/D:/x"
  // is recognised as well.
  if (text.starts_with("\\\\?\\UNC\\")) {
    text = "\\\\" + text.substr(8);
  } else if (text.starts_with("\\\\?\\")) {
    text.erase(0, 4);
  }
  return to_backslash_path(policy, text);
}

std::vector<std::string> shell_path_candidates(PathPolicy policy, std::string_view path) {
  std::vector<std::string> out;
  // Keeps the first occurrence of each form, so the order of the `add` calls is the order in which
  // callers try them.
  auto add = [&out](std::string candidate) {
    if (!candidate.empty() && std::find(out.begin(), out.end(), candidate) == out.end()) {
      out.push_back(std::move(candidate));
    }
  };
  std::string backslashed = to_backslash_path(policy, path);
  std::string normalized = normalize_shell_path(policy, path);
  add(backslashed);
  // `add` takes its argument by value, so `normalized` is still intact for the folder form below.
  add(normalized);
  if (policy == PathPolicy::Posix && !backslashed.empty()) {
    platform::SysResult<platform::FileMetadata> meta = platform::fs().metadata(backslashed, platform::Follow::kYes);
    if (meta && meta->is_dir()) {
      // Stripping before appending gives one separator whatever was there. For "/" the text
      // becomes empty and then "/" again, which `add` drops as a duplicate.
      char sep = platform::preferred_separator(policy);
      while (!normalized.empty() && normalized.back() == sep) normalized.pop_back();
      add(normalized + sep);
    }
  }
  return out;
}

std::optional<std::string> parent_of_path(PathPolicy policy, std::string_view path) {
  std::string backslashed = to_backslash_path(policy, path);
  PathParts parts = platform::split_path(policy, backslashed);
  if (parts.parts.empty()) return std::nullopt;
  char sep = platform::preferred_separator(policy);
  std::string out(parts.prefix);
  // The root separator is written even when no component follows, so "C:\a\" gives "C:\" and not
  // the drive-relative "C:".
  if (parts.has_root) out += sep;
  for (size_t i = 0; i + 1 < parts.parts.size(); ++i) {
    // No separator goes before the first part, as the root has already supplied one: "C:\a\b.txt"
    // is built as "C:", "\", "a".
    if (i > 0) out += sep;
    out += parts.parts[i];
  }
  return out;
}

Result<std::string> common_parent_folder(PathPolicy policy, std::span<const std::string> paths) {
  if (paths.empty()) return fail("No paths provided");
  std::vector<std::string> parents;
  // All parents are collected before they are compared, so a path without a parent is reported
  // ahead of a folder mismatch.
  for (const std::string& path : paths) {
    std::optional<std::string> parent = parent_of_path(policy, path);
    if (!parent) return fail(fmt::format("Path has no parent: {}", to_backslash_path(policy, path)));
    parents.push_back(std::move(*parent));
  }
  for (const std::string& parent : parents) {
    if (!same_folder(policy, parents.front(), parent)) {
      return fail("Selected items must be in the same folder for combined properties");
    }
  }
  // The first path's spelling wins: "C:\a\x" with "c:\a\y" returns "C:\a".
  return std::move(parents.front());
}

std::string path_compare_key(PathPolicy policy, std::string_view path) {
  // Under POSIX the normalized text still has the file name's raw bytes, so it is made valid UTF-8
  // here; the Windows branch has done that already.
  std::string key = unicode::lossy_utf8(normalize_shell_path(policy, path));
  // With a single separator kind the loop below needs to look for '/' only. "C:\Users\Ann\" and
  // "C:/Users/Ann" both end as "C:/Users/Ann", while "/" survives.
  if (policy == PathPolicy::Windows) std::replace(key.begin(), key.end(), '\\', '/');
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool is_user_profile_path(PathPolicy policy, std::string_view path, platform::ShellNamespace& shell) {
  std::optional<std::string> profile = shell.profile_path();
  // Under POSIX both keys are resolved, so a link to the profile folder counts as the profile.
  // Without a reported profile the answer is false.
  return profile && path_compare_key(policy, path) == path_compare_key(policy, *profile);
}

Result<platform::ItemId> path_to_id_list(PathPolicy policy, std::string_view path, platform::ShellNamespace& shell) {
  if (is_user_profile_path(policy, path, shell)) {
    // A failed profile lookup is not final here: the path is parsed like any other one.
    // `create_shell_item` reports that failure instead.
    if (platform::ComResult<platform::ItemId> id = shell.profile_item()) return std::move(*id);
  }
  if (platform::ComResult<platform::ItemId> id = shell.parse(path)) return std::move(*id);
  return fail(fmt::format("Failed to resolve shell path '{}'", path));
}

}  // namespace nolvo::open_with

namespace nolvo::open_with {

Result<BindContext> create_shell_bind_context() { return BindContext{}; }

Result<platform::ItemId> create_shell_item(PathPolicy policy, std::string_view path, platform::ShellNamespace& shell) {
  if (is_user_profile_path(policy, path, shell)) {
    platform::ComResult<platform::ItemId> item = shell.profile_item();
    // Returning here keeps the cause of the profile failure in the message rather than trying
    // `parse`.
    if (!item) return fail(fmt::format("Failed to resolve user profile folder: {}", item.error().cause()));
    return std::move(*item);
  }
  Result<BindContext> context = create_shell_bind_context();
  if (!context) return std::unexpected(context.error());
  platform::ComResult<platform::ItemId> item = shell.parse(path);
  if (!item) return fail(fmt::format("Failed to create shell item for '{}': {}", path, item.error().cause()));
  return std::move(*item);
}

Result<ShellContextMenu> context_menu_for_id_list(platform::ItemId id, platform::ShellMenus& menus) {
  // The span covers the local `id`, so `id` may be moved into the result only after this call has
  // returned.
  platform::ComResult<std::unique_ptr<platform::ContextMenu>> menu = menus.context_menu(std::span(&id, 1));
  if (!menu) return fail(fmt::format("Failed to get context menu: {}", menu.error().cause()));
  return ShellContextMenu{std::move(*menu), std::move(id)};
}

}  // namespace nolvo::open_with
