/*
 * Copies or moves an item, or the contents of a folder, to a place where entries may already
 * exist, and settles clashes from a map of choices. An item function handles one path and a
 * contents function handles the entries of a folder; they call each other to walk the tree, once
 * for copying and once for moving. `skipped` and `moved` are passed by reference through the whole
 * walk, so they keep what was gathered before an error. The first error unwinds the walk, and
 * entries already transferred stay where they are. The public copy functions check for a copy into
 * itself before the walk, since the walk does not.
 */
#include "src/file_operations/internal/resolution_transfer.hpp"

#include <fmt/format.h>

#include <string>

#include "platform/fs.hpp"
#include "src/file_operations/containment.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/removal.hpp"
#include "src/file_operations/rename.hpp"
#include "src/file_operations/internal/transfer.hpp"

namespace nolvo::file_operations {

namespace {

using platform::Follow;

Result<void> sys_fail(const platform::SysError& e) { return fail(system_error_text(e), platform::error_kind(e)); }

std::string source_missing_text(std::string_view source) {
  return fmt::format("Source path does not exist: {}", source);
}

// Links are not followed, so a link whose target is gone still counts as existing and is treated
// as a clash.
bool path_exists(std::string_view path) { return platform::fs().metadata(path, Follow::kNo).has_value(); }

// A link to a folder answers false, so it is neither walked nor merged into.
bool is_real_folder(std::string_view path) {
  auto meta = platform::fs().metadata(path, Follow::kNo);
  return meta && meta->is_dir();
}

bool cancel_requested() { return is_cancelled(current_cancel_flag()); }

Result<void> cancelled() { return std::unexpected(operation_cancelled()); }

Result<void> create_parent_of(std::string_view target) {
  auto parent = parent_path(target);
  // A path without a parent, or with an empty one, leaves nothing to create.
  if (!parent || parent->empty()) return {};
  auto made = platform::create_dir_all(platform::fs(), *parent);
  if (!made) return sys_fail(made.error());
  return {};
}

// Used only where the parent is known to exist: at a free name beside an existing target, or at a
// target just removed.
Result<void> create_folder(std::string_view path) {
  auto made = platform::fs().create_dir(path);
  if (!made) return sys_fail(made.error());
  return {};
}

Result<void> copy_item(std::string_view source, std::string_view target, const PathResolutionMap& map,
                       uint32_t& skipped);

Result<void> copy_contents(std::string_view source, std::string_view target, const PathResolutionMap& map,
                           uint32_t& skipped) {
  // Read in full before any entry is worked on: entries a walk adds here are never met again.
  auto names = list_directory_names(source);
  if (!names) return sys_fail(names.error());
  for (const std::string& name : *names) {
    // Checked between entries; a cancel during the copy of a file is noticed through the copy's
    // own error.
    if (cancel_requested()) return cancelled();
    // The joined target path is the key for the next lookup, so each nested clash has its own
    // choice.
    auto done = copy_item(join_name(source, name), join_name(target, name), map, skipped);
    if (!done) return done;
  }
  return {};
}

// Overwrites the plain file `target` with the content of `source`.
Result<void> overwrite_in_place(std::string_view source, std::string_view target) {
  auto copied = copy_file_with_retry(source, target);
  if (copied) return {};
  // An aborted copy is reported like a cancel found between two entries, so callers see one kind
  // of cancellation.
  if (copied.error().code == platform::win32::kRequestAborted) return cancelled();
  return sys_fail(copied.error());
}

// The cases are tried in a fixed order: same path, free target, two real folders, and only then
// the stored choice. The later branches rely on the earlier ones having returned.
Result<void> copy_item(std::string_view source, std::string_view target, const PathResolutionMap& map,
                       uint32_t& skipped) {
  platform::FileSystem& fs = platform::fs();
  // Not following links makes a link to a folder a single entry, so the walk never descends
  // through it.
  auto meta = fs.metadata(source, Follow::kNo);
  if (!meta) return fail(source_missing_text(source));
  bool source_folder = meta->is_dir();

  if (path_key(source) == path_key(target)) {
    // Every entry of a folder copied onto itself.
    if (source_folder) return copy_contents(source, source, map, skipped);
    // Replacing a file with itself copies nothing and is not counted as skipped. Keep both makes a
    // sibling: D/a.txt gives "D/a (1).txt".
    switch (lookup_path_resolution(map, target)) {
      case ConflictChoice::kReplace:
        return {};
      case ConflictChoice::kSkip:
        ++skipped;
        return {};
      case ConflictChoice::kKeepBoth: {
        auto free = unique_path_beside(target);
        if (!free) return forward_error(free);
        return copy_single_entry(source, *free);
      }
    }
  }

  // No choice is looked up for a free target, even if the map holds one. A folder is created with
  // its missing parents; for a single entry just the parents are.
  if (!path_exists(target)) {
    if (source_folder) {
      auto made = platform::create_dir_all(fs, target);
      if (!made) return sys_fail(made.error());
      return copy_contents(source, target, map, skipped);
    }
    auto parent = create_parent_of(target);
    if (!parent) return parent;
    return copy_single_entry(source, target);
  }

  // Two real folders merge without asking the map about the folder itself: a "replace" stored for
  // dst/A does not remove dst/A, and only clashes among the entries inside are looked up.
  if (source_folder && is_real_folder(target)) return copy_contents(source, target, map, skipped);

  // From here the target exists and at least one side is not a real folder, so the two cannot be
  // merged.
  switch (lookup_path_resolution(map, target)) {
    case ConflictChoice::kSkip:
      ++skipped;
      return {};
    case ConflictChoice::kKeepBoth: {
      auto free = unique_path_beside(target);
      if (!free) return forward_error(free);
      if (!source_folder) return copy_single_entry(source, *free);
      auto made = create_folder(*free);
      if (!made) return made;
      // The entries go below the free name, so their lookups use paths under the new folder, not
      // under the original target.
      return copy_contents(source, *free, map, skipped);
    }
    case ConflictChoice::kReplace: {
      // Must come before the removal: with D/T/x.txt copied onto D/T, removing the target would
      // delete the source too.
      if (path_contains(source, target)) return fail(replace_refused_text(target));
      // Writing in place keeps the target file itself, so another hard link to it reads the new
      // content. A link or a folder on either side takes the removal path below.
      if (!source_folder && is_plain_file(source) && is_plain_file(target)) return overwrite_in_place(source, target);
      // The old target cannot be brought back after this, so the refusal above has to come first.
      auto removed = remove_path_permanently(target);
      if (!removed) return removed;
      if (!source_folder) return copy_single_entry(source, target);
      auto made = create_folder(target);
      if (!made) return made;
      return copy_contents(source, target, map, skipped);
    }
  }
  return {};
}

Result<void> move_item(std::string_view source, std::string_view target, const PathResolutionMap& map,
                       uint32_t& skipped, std::vector<MovedPath>& moved);

Result<void> move_contents(std::string_view source, std::string_view target, const PathResolutionMap& map,
                           uint32_t& skipped, std::vector<MovedPath>& moved) {
  platform::FileSystem& fs = platform::fs();
  // The names are collected before the first move, because the moves take entries out of this very
  // folder.
  auto names = list_directory_names(source);
  if (!names) return sys_fail(names.error());
  for (const std::string& name : *names) {
    if (cancel_requested()) return cancelled();
    auto done = move_item(join_name(source, name), join_name(target, name), map, skipped, moved);
    if (!done) return done;
  }
  // A skipped or unmovable entry keeps the folder; an emptied one goes.
  bool left = false;
  (void)fs.list_dir(source, [&](std::string_view) { left = true; });
  // A folder that keeps entries is not an error. If the listing fails, `left` stays false and
  // remove_dir below decides the result.
  if (left) return {};
  auto removed = fs.remove_dir(source);
  if (!removed) return sys_fail(removed.error());
  return {};
}

Result<void> move_item(std::string_view source, std::string_view target, const PathResolutionMap& map,
                       uint32_t& skipped, std::vector<MovedPath>& moved) {
  auto meta = platform::fs().metadata(source, Follow::kNo);
  if (!meta) return fail(source_missing_text(source));
  bool source_folder = meta->is_dir();

  // With a free target the item goes to move_entry whole, folders included, without a walk or
  // lookups for its entries. Nothing is added to `moved`, since the item lands at the path the
  // caller asked for.
  if (!path_exists(target)) {
    auto parent = create_parent_of(target);
    if (!parent) return parent;
    return move_entry(source, target);
  }

  if (source_folder && is_real_folder(target)) return move_contents(source, target, map, skipped, moved);

  switch (lookup_path_resolution(map, target)) {
    case ConflictChoice::kSkip:
      ++skipped;
      return {};
    case ConflictChoice::kKeepBoth: {
      auto free = unique_path_beside(target);
      if (!free) return forward_error(free);
      if (!source_folder) {
        auto done = move_entry(source, *free);
        // Recorded only after success; the caller cannot know the free name chosen here.
        if (done) moved.push_back(make_moved_path(source, *free));
        return done;
      }
      auto made = create_folder(*free);
      if (!made) return made;
      auto done = move_contents(source, *free, map, skipped, moved);
      // The folder counts as moved only if move_contents also removed it; while the source still
      // exists, no pair is recorded.
      if (done && !path_exists(source)) moved.push_back(make_moved_path(source, *free));
      return done;
    }
    case ConflictChoice::kReplace: {
      if (path_contains(source, target)) return fail(replace_refused_text(target));
      // A folder cannot be moved into itself: let the rename fail before anything is removed.
      if (moves_into_itself(source, target)) return move_entry(source, target);
      // Unlike a copy, a move removes even a plain target file first, so another hard link to it
      // keeps the old content.
      auto removed = remove_path_permanently(target);
      if (!removed) return removed;
      if (!source_folder) return move_entry(source, target);
      // The source folder is emptied entry by entry here, so the cancel check runs between entries
      // and the folder itself is removed last.
      auto made = create_folder(target);
      if (!made) return made;
      return move_contents(source, target, map, skipped, moved);
    }
  }
  return {};
}

// A real folder copied to a place inside itself would meet its own copy again at every level.
bool copies_into_itself(std::string_view source, std::string_view target) {
  // Equal paths are let through because copy_item handles them, and a link to a folder because it
  // is copied as a single entry.
  return path_key(source) != path_key(target) && is_real_folder(source) && copy_lands_inside_source(source, target);
}

}  // namespace

bool copy_lands_inside_source(std::string_view source, std::string_view target) {
  // A missing source answers false here; copy_item then reports it with its own text.
  auto followed = platform::fs().metadata(source, Follow::kYes);
  if (!followed || !followed->is_dir()) return false;
  auto parent = parent_path(target);
  if (!parent) return false;
  // It is the parent that counts, as the target may not exist yet: for A copied to A/sub/A the
  // parent A/sub lies inside A. An empty parent stands for the current folder.
  return copy_target_inside_source(source, parent->empty() ? std::string_view(".") : *parent);
}

Result<void> copy_item_with_resolutions(std::string_view source, std::string_view target,
                                        const PathResolutionMap& map, uint32_t& skipped) {
  if (copies_into_itself(source, target)) return fail(copy_into_itself_text(source));
  return copy_item(source, target, map, skipped);
}

Result<void> copy_folder_contents_with_resolutions(std::string_view source, std::string_view target,
                                                   const PathResolutionMap& map, uint32_t& skipped) {
  // The entries land in `target` itself.
  if (path_key(source) != path_key(target) && is_real_folder(source) && target_inside_source_folder(source, target)) {
    // Here the target itself is tested, not its parent: the contents of A may go into A, but not
    // into A/sub.
    return fail(copy_into_itself_text(source));
  }
  return copy_contents(source, target, map, skipped);
}

Result<void> move_item_with_resolutions(std::string_view source, std::string_view target,
                                        const PathResolutionMap& map, uint32_t& skipped,
                                        std::vector<MovedPath>& moved) {
  return move_item(source, target, map, skipped, moved);
}

Result<void> move_folder_contents_with_resolutions(std::string_view source, std::string_view target,
                                                   const PathResolutionMap& map, uint32_t& skipped,
                                                   std::vector<MovedPath>& moved) {
  // The target folder is not created up front: an entry whose target is free creates the missing
  // parents itself.
  return move_contents(source, target, map, skipped, moved);
}

}  // namespace nolvo::file_operations
