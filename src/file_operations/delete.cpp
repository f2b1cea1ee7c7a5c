/*
 * Deletes a selection of paths, for good or through the platform trash, and reports how many went
 * and how many failed. delete_items reduces the selection to its top-most paths, then runs
 * delete_item on each and carries on after a failure. delete_item checks that the item itself
 * exists before handing it to the trash or to permanent removal. The UNC and drive letter tests
 * work on the text of a path alone, while the Posix trash test asks the platform.
 */
#include "src/file_operations/delete.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/trash.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/removal.hpp"

namespace nolvo::file_operations {
namespace {

// Separators turned into '/' and ASCII letters lower-cased.
std::string windows_key(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool is_blank(std::string_view text) {
  // trim() drops Unicode white space at both ends; blank texts trim to nothing.
  return unicode::trim(text).empty();
}

}  // namespace

bool is_unc_path(std::string_view path, PathPolicy policy) {
  if (policy != PathPolicy::Windows) return false;
  std::string s = windows_key(path);
  if (s.size() > 6 && (s.starts_with("//?/unc") || s.starts_with("//./unc")) && (s.size() == 7 || s[7] == '/'))
    return true;
  if (s.size() == 1) return false;
  if (!s.starts_with("//")) return false;
  // A third separator leaves no server name, yet two separators with nothing after them still
  // count as UNC.
  if (s.size() > 2 && s[2] == '/') return false;
  if (s.size() >= 4 && (s.starts_with("//?/") || s.starts_with("//./"))) return false;
  return true;
}

std::optional<char> drive_letter_of(std::string_view path, PathPolicy policy) {
  if (policy != PathPolicy::Windows || is_unc_path(path, policy)) return std::nullopt;
  std::string s = windows_key(path);
  std::string_view v = s;
  // Without the four-character device prefix "\\?\c:\x" reads "c:/x". windows_key has already
  // lower-cased the letter, so one range test is enough.
  if (v.size() > 3 && (v.starts_with("//?/") || v.starts_with("//./"))) v.remove_prefix(4);
  if (v.size() >= 2 && v[0] >= 'a' && v[0] <= 'z' && v[1] == ':') return static_cast<char>(v[0] - 'a' + 'A');
  return std::nullopt;
}

bool recycle_bin_supports_path(std::string_view path, PathPolicy policy) {
  // Windows drive types cannot be asked here; only the UNC rule applies to that policy.
  if (policy == PathPolicy::Windows) return !is_unc_path(path, policy);
  return platform::trash_available(std::string(path));
}

std::vector<std::string> recycle_bin_unavailable_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths)
    if (!recycle_bin_supports_path(p)) out.push_back(p);
  return out;
}

Result<void> move_to_recycle_bin(std::string_view path) {
  if (!recycle_bin_supports_path(path)) return fail("Recycle Bin is not available for this location");
  // Trailing slashes go so that "link/" names the link and not its target. The loop stops at one
  // character, so "///" ends as "/" and meets the root test.
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed == "/") return fail("Cannot move a root folder to the trash.");
  auto moved = platform::move_to_trash(std::string(trimmed));
  if (!moved) return fail(system_error_text(moved.error()));
  return {};
}

std::vector<std::string> collapse_nested_paths(const std::vector<std::string>& paths, PathPolicy policy) {
  std::vector<std::string> kept;
  // Holds views into the strings of kept, so kept must not change once the first view is inserted.
  std::unordered_set<std::string_view> seen;
  kept.reserve(paths.size());
  for (const std::string& p : paths) {
    if (is_blank(p)) continue;
    std::string s = p;
    if (policy == PathPolicy::Windows) std::replace(s.begin(), s.end(), '\\', '/');
    kept.push_back(std::move(s));
  }
  std::vector<std::string> distinct;
  distinct.reserve(kept.size());
  for (const std::string& s : kept)
    if (seen.insert(s).second) distinct.push_back(s);
  std::vector<std::string> out;
  for (const std::string& p : distinct) {
    // Tested against the whole distinct list, not against out, so a parent listed after its child
    // still removes it.
    bool inside = std::any_of(distinct.begin(), distinct.end(),
                              [&](const std::string& q) { return q != p && path_is_below(p, q, policy); });
    if (!inside) out.push_back(p);
  }
  // Stable, so paths of equal length keep their input order.
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

Result<void> delete_item(const std::string& path, bool use_trash) {
  std::string_view own = path;  // "link/" would be looked through
  while (own.size() > 1 && own.back() == '/') own.remove_suffix(1);
  if (!platform::fs().metadata(own, platform::Follow::kNo)) return fail("Path does not exist: " + path);
  if (use_trash) return move_to_recycle_bin(path);
  return remove_path_permanently(path);
}

FileOperationResult delete_items(const std::vector<std::string>& paths, bool use_trash) {
  std::vector<std::string> items = collapse_nested_paths(paths);
  if (items.empty()) return FileOperationResult::refused("No paths to delete");
  uint32_t deleted = 0;
  uint32_t failed = 0;
  std::string last_error;
  for (const std::string& item : items) {
    Result<void> done = delete_item(item, use_trash);
    if (done) {
      ++deleted;
    } else {
      ++failed;
      last_error = done.error().message;
    }
  }
  FileOperationResult r;
  r.success = failed == 0;
  // A single failure gives its bare text; several give the count and the text of the last one
  // tried.
  if (failed == 1) r.error = last_error;
  if (failed > 1) r.error = fmt::format("{} paths failed. Last error: {}", failed, last_error);
  r.copied_count = deleted;
  r.failed_count = failed;
  r.skipped_count = 0;
  return r;
}

}  // namespace nolvo::file_operations
