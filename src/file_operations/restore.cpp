/*
 * Matches requested paths with trash entries by key, picks one entry per path and hands the picks
 * to the platform one by one. restore_trashed_paths runs the whole chain: it checks that the paths
 * are free, lists the trash, selects, then restores. Selection and the checks for duplicate and
 * occupied targets finish before the first item moves, so what they refuse leaves the trash as it
 * was.
 */
#include "src/file_operations/restore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {
namespace {

// The freedesktop deletion date has whole seconds only; the .trashinfo file's modification time
// orders two deletions within one second.
bool deleted_later(const platform::TrashEntry& a, const platform::TrashEntry& b) {
  if (a.deletion_time != b.deletion_time) return a.deletion_time > b.deletion_time;
  return a.info_mtime_ns > b.info_mtime_ns;
}

// With kNo a symbolic link is judged itself and not its target, so a link whose target is gone
// still occupies the path.
bool occupied(std::string_view path) { return platform::fs().metadata(path, platform::Follow::kNo).has_value(); }

std::string collision_text(std::string_view path) {
  return fmt::format("Could not complete the trash operation (collision at {}).", path);
}

}  // namespace

std::string recycle_bin_key(std::string_view path, PathPolicy policy) {
  std::string key = unicode::lossy_utf8(path);
  if (policy == PathPolicy::Posix) return key;
  // Working on bytes is enough here: in UTF-8 the byte of '\' is not part of a longer character.
  std::replace(key.begin(), key.end(), '\\', '/');
  return unicode::to_lower(key);
}

Result<std::vector<platform::TrashEntry>> select_trashed_items(const std::vector<std::string>& paths,
                                                               const std::vector<platform::TrashEntry>& items,
                                                               PathPolicy policy) {
  std::unordered_set<std::string> wanted;
  for (const std::string& p : paths) wanted.insert(recycle_bin_key(p, policy));
  // The pointers lead into `items`, which outlives this map; entries are copied only into `out`.
  std::unordered_map<std::string, const platform::TrashEntry*> chosen;
  for (const platform::TrashEntry& item : items) {
    std::string key = recycle_bin_key(item.original_path, policy);
    if (!wanted.contains(key)) continue;
    auto [it, inserted] = chosen.try_emplace(std::move(key), &item);
    // The comparison is strict, so of two entries with equal times the one listed first stays.
    if (!inserted && deleted_later(item, *it->second)) it->second = &item;
  }
  std::vector<platform::TrashEntry> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    auto it = chosen.find(recycle_bin_key(p, policy));
    // A null pointer marks an item an earlier path took. For {"/d/a", "/d/a"} the first round
    // takes the item and the second finds null and fails.
    if (it == chosen.end() || it->second == nullptr) return fail(fmt::format("Not found in the trash: {}", p));
    out.push_back(*it->second);
    it->second = nullptr;  // taken
  }
  return out;
}

Result<void> restore_trashed_entries(const std::vector<platform::TrashEntry>& items) {
  std::unordered_set<std::string_view> targets;
  for (const platform::TrashEntry& item : items) {
    // Two items for one free path would both pass the occupied check below and collide only after
    // the first had been restored.
    if (!targets.insert(item.original_path).second) {
      return fail(fmt::format("Could not complete the trash operation (duplicate item at {}).", item.original_path));
    }
  }
  for (const platform::TrashEntry& item : items) {
    if (occupied(item.original_path)) return fail(collision_text(item.original_path));
  }
  for (const platform::TrashEntry& item : items) {
    auto restored = platform::restore_from_trash(item);
    if (restored) continue;
    // A path can be taken between the check above and this call; the caller then gets the same
    // text as from the early check.
    if (restored.error().code == platform::win32::kAlreadyExists) return fail(collision_text(item.original_path));
    return fail(system_error_text(restored.error()));
  }
  return {};
}

Result<void> restore_trashed_paths(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (occupied(p)) return fail(fmt::format("Path already exists: {}", p));
  }
  auto listed = platform::list_trash();
  if (!listed) return fail(system_error_text(listed.error()));
  auto selected = select_trashed_items(paths, *listed);
  if (!selected) return forward_error(selected);
  return restore_trashed_entries(*selected);
}

}  // namespace nolvo::file_operations
