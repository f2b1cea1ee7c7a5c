/*
 * Gives one item a new name after working out whether that name already belongs to another item.
 * rename_item checks the name, lets decide sort the request into conflict, case-only or plain, and
 * probes the target once more before a plain rename. Case-only requests go through
 * rename_via_temporary_name, which looks at the stored name after its first attempts, because a
 * file system may report success and keep the old case. Nothing is remembered between calls: each
 * step asks the file system anew, so later steps have to cope with items that appeared meanwhile.
 */
#include "src/file_operations/rename.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/create.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/removal.hpp"

namespace nolvo::file_operations {
namespace {

using platform::Follow;

// Bounds the detour when temporary names keep being taken. The attempt number is part of the name,
// so each try uses another one.
constexpr int kTemporaryNameAttempts = 100;

std::string conflict_text(std::string_view new_name) {
  return fmt::format("A file or folder with the name '{}' already exists", new_name);
}

// A failed lookup counts as absent, whatever the error. A dangling link exists for this probe but
// not for the one that follows links.
bool exists_as_itself(std::string_view path) { return platform::fs().metadata(path, Follow::kNo).has_value(); }
bool exists_following_links(std::string_view path) { return platform::fs().metadata(path, Follow::kYes).has_value(); }

// A relative path's parent is the working folder, which the listing needs as ".".
std::string listable(std::string_view folder) { return folder.empty() ? std::string(".") : std::string(folder); }

// A clock set before 1970 gives 0 instead of the huge number the unsigned cast would make of a
// negative count.
uint64_t nanos_since_epoch() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ns.count() < 0 ? 0 : static_cast<uint64_t>(ns.count());
}

enum class Decision { kConflict, kCaseOnly, kPlain };

// Compares entry names while the folder can be listed and falls back to probing the two paths when
// it cannot. With a.txt and b.txt in the folder, renaming a.txt to B.txt skips a.txt as the item
// itself and stops at b.txt as a conflict.
Decision decide(std::string_view source, std::string_view target, std::string_view old_name,
                std::string_view new_name, std::string_view parent) {
  auto names = list_directory_names(listable(parent));
  if (names) {
    bool seen_self = false;
    for (const std::string& name : *names) {
      // Entries equal to the old name ignoring case are skipped too, so report.txt beside
      // Report.txt is no conflict here; rename_via_temporary_name tells the two apart and refuses.
      if (name == old_name || names_equal_ignoring_case(name, old_name)) {
        seen_self = true;
        continue;
      }
      if (names_equal_ignoring_case(name, new_name)) return Decision::kConflict;
    }
    // An unchanged name leaves as plain as well. The probe in rename_item then finds the target
    // occupied and refuses it.
    if (!seen_self || old_name == new_name) return Decision::kPlain;
    return names_equal_ignoring_case(old_name, new_name) ? Decision::kCaseOnly : Decision::kPlain;
  }
  // A dangling link at the target reads as free here; rename_item still finds it, since it probes
  // the target as itself.
  if (!exists_following_links(target)) return Decision::kPlain;
  if (!same_canonical_path(source, target)) return Decision::kConflict;
  if (old_name != new_name && names_equal_ignoring_case(old_name, new_name)) return Decision::kCaseOnly;
  return Decision::kConflict;
}

// Where the item's name stands after an attempt: stored exactly as wanted, stored in another
// case, or not to be found (no match or a failed listing).
enum class Stored { kExact, kOtherCase, kUnknown };

// Lists the folder again, since a successful rename does not tell which case was stored: if
// report.txt is still listed after a rename to Report.txt, the answer is kOtherCase.
Stored stored_name(std::string_view folder, std::string_view new_name) {
  auto found = find_entry_name(listable(folder), new_name);
  // The outer value is missing when the listing failed, the inner one when no entry matches.
  if (!found || !*found) return Stored::kUnknown;
  return **found == new_name ? Stored::kExact : Stored::kOtherCase;
}

// The canonical path of the item itself: the folders above are resolved, a link at the end is
// not, so a link never counts as the item it points to (renaming one over the other would lose it).
std::optional<std::string> canonical_item_path(std::string_view path) {
  platform::FileSystem& fs = platform::fs();
  auto own = fs.metadata(path, Follow::kNo);
  if (!own) return std::nullopt;
  if (!own->is_link()) {
    auto canonical = fs.canonical_path(path);
    if (!canonical) return std::nullopt;
    return std::move(*canonical);
  }
  std::optional<std::string_view> parent = parent_path(path);
  std::optional<std::string_view> name = file_name(path);
  if (!parent || !name) return std::nullopt;
  auto canonical_parent = fs.canonical_path(listable(*parent));
  if (!canonical_parent) return std::nullopt;
  return join_name(*canonical_parent, *name);
}

}  // namespace

bool names_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Names with invalid bytes match only byte for byte, which the line above has already settled.
  if (!unicode::is_valid_utf8(a) || !unicode::is_valid_utf8(b)) return false;
  // ASCII folding settles ordinary names without building lower-cased copies. Names of unequal
  // length, or still different after it, go on to the full lower-casing.
  if (a.size() == b.size()) {
    bool equal = true;
    for (size_t i = 0; i < a.size() && equal; ++i) equal = unicode::ascii_lower(a[i]) == unicode::ascii_lower(b[i]);
    if (equal) return true;
  }
  return unicode::to_lower(a) == unicode::to_lower(b);
}

bool same_canonical_path(std::string_view a, std::string_view b) {
  std::optional<std::string> x = canonical_item_path(a);
  // A path that cannot be resolved equals nothing, not even itself, so two missing paths are never
  // taken for one item.
  if (!x) return false;
  std::optional<std::string> y = canonical_item_path(b);
  // Each path starting with the other means equal components. Unlike a byte comparison, this lets
  // drive letters differ in case under the Windows policy.
  return y && path_starts_with(*x, *y) && path_starts_with(*y, *x);
}

platform::SysResult<std::vector<std::string>> list_directory_names(std::string_view folder) {
  std::vector<std::string> names;
  auto listed = platform::fs().list_dir(folder, [&](std::string_view name) { names.emplace_back(name); });
  // Names gathered before the error are dropped, so callers never decide from a partial listing.
  if (!listed) return forward_error(listed);
  return names;
}

platform::SysResult<std::optional<std::string>> find_entry_name(std::string_view folder, std::string_view name) {
  auto names = list_directory_names(folder);
  if (!names) names = list_directory_names(folder);
  if (!names) return forward_error(names);
  // Points into `names`, which stays unchanged from here on. The loop continues past a folded
  // match because an exact one further down takes precedence.
  const std::string* folded = nullptr;
  for (const std::string& entry : *names) {
    if (entry == name) return entry;
    if (!folded && names_equal_ignoring_case(entry, name)) folded = &entry;
  }
  if (folded) return *folded;
  return std::nullopt;
}

platform::SysResult<void> move_without_replace(std::string_view from, std::string_view to) {
  return platform::fs().rename(from, to, platform::RenameMode::NoReplace);
}

bool is_case_only_rename_of_same_item(std::string_view source, std::string_view target) {
  std::optional<std::string_view> source_name = file_name(source);
  std::optional<std::string_view> target_name = file_name(target);
  if (!source_name || !target_name || *source_name == *target_name) return false;
  if (!names_equal_ignoring_case(*source_name, *target_name)) return false;
  if (same_canonical_path(source, target)) return true;

  // The canonical paths also differ when the target cannot be resolved, as for ONE.txt where only
  // one.txt is stored on a case-sensitive file system. The listing then decides.
  std::optional<std::string_view> folder = parent_path(target);
  if (!folder) folder = parent_path(source);
  if (!folder) return false;
  auto names = list_directory_names(listable(*folder));
  if (!names) return false;

  // The entry standing for the source: its exact name, else the only entry equal ignoring case.
  std::optional<size_t> self;
  size_t folded_matches = 0;
  std::optional<size_t> folded;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& entry = (*names)[i];
    if (entry == *source_name) {
      self = i;
      break;
    }
    if (names_equal_ignoring_case(entry, *source_name)) {
      ++folded_matches;
      folded = i;
    }
  }
  // Several entries equal ignoring case, none of them exact, leave the source unidentified and
  // `self` empty.
  if (!self && folded_matches == 1) self = folded;
  for (size_t i = 0; i < names->size(); ++i) {
    // An empty `self` differs from every index, so an entry bearing the target's name then counts
    // as another item. With report.txt at 0 and Report.txt at 1, `self` is 0 and index 1 ends the
    // search with false.
    if ((*names)[i] == *target_name && self != i) return false;
  }
  return true;
}

FileOperationResult rename_plain(std::string_view source, std::string_view target) {
  auto renamed = move_without_replace(source, target);
  if (!renamed) return FileOperationResult::one_failed(system_error_text(renamed.error()));
  return FileOperationResult::one_done();
}

FileOperationResult rename_via_temporary_name(std::string_view source, std::string_view target,
                                              std::string_view new_name) {
  // Has to come before the replacing attempt below, which would overwrite a separate Report.txt
  // beside report.txt.
  if (exists_as_itself(target) && !is_case_only_rename_of_same_item(source, target)) {
    return FileOperationResult::refused(conflict_text(new_name));
  }

  // First a rename that never replaces (the handle rename of Windows).
  if (move_without_replace(source, target)) {
    std::optional<std::string_view> folder = parent_path(target);
    if (!folder) folder = parent_path(source);
    // Success alone is not enough: an entry still stored in the other case moves on to the next
    // attempt. When the stored name cannot be determined, the rename's own answer stands.
    if (!folder || stored_name(*folder, new_name) != Stored::kOtherCase) return FileOperationResult::one_done();
  }

  // Some file systems keep the old case; try a plain rename and look again.
  const bool plain_worked = rename_replacing(source, target).has_value();
  // After a successful plain rename the item is addressed by the target's path, even if the old
  // case was kept; after a failed one it is still at the source.
  const std::string_view current = plain_worked ? target : source;
  std::optional<std::string_view> folder = parent_path(current);
  if (!folder) return FileOperationResult::one_failed("Cannot determine parent directory");
  switch (stored_name(*folder, new_name)) {
    case Stored::kExact: return FileOperationResult::one_done();
    case Stored::kUnknown:
      if (plain_worked) return FileOperationResult::one_done();
      break;
    case Stored::kOtherCase: break;
  }

  // The detour: away to a free temporary name, then to the target.
  const uint32_t pid = platform::current_process_id();
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::string temporary =
        join_name(*folder, fmt::format(".nvx-rename-{}-{}-{}", pid, nanos_since_epoch(), attempt));
    auto away = move_without_replace(current, temporary);
    if (!away) {
      const uint32_t code = away.error().code;
      // Only a taken temporary name is worth another attempt; any other error would not be cured
      // by a new name, and the item has not moved yet.
      if (code == platform::win32::kAlreadyExists || code == platform::win32::kFileExists) continue;
      return FileOperationResult::one_failed(system_error_text(away.error()));
    }
    // The item now sits at the temporary name, so each outcome below returns. Another round would
    // look for it at `current`, where it no longer is.
    auto placed = move_without_replace(temporary, target);
    if (placed) return FileOperationResult::one_done();
    auto back = move_without_replace(temporary, source);
    if (back) return FileOperationResult::one_failed(system_error_text(placed.error()));
    FileOperationResult r = FileOperationResult::one_failed(
        fmt::format("{}. Failed to restore the original name: {}. The item is at {}", system_error_text(placed.error()),
                    system_error_text(back.error()), temporary));
    // The item could not be put back, so the result carries its move from the old path to the
    // temporary one.
    r.moved_paths.push_back(MovedPath{std::string(source), temporary});
    return r;
  }
  return FileOperationResult::one_failed("Could not choose a temporary name for the rename");
}

FileOperationResult rename_item(std::string_view source_path, std::string_view new_name) {
  // Checked before joining: a separator in the new name would put the target into another folder.
  if (std::optional<std::string> refusal = validate_item_name(new_name)) {
    return FileOperationResult::refused(std::move(*refusal));
  }
  // Asks for the item itself, so a dangling link can be renamed too.
  if (!exists_as_itself(source_path)) {
    return FileOperationResult::refused(fmt::format("Source path does not exist: {}", source_path));
  }
  std::optional<std::string_view> parent = parent_path(source_path);
  std::optional<std::string_view> old_name = file_name(source_path);
  if (!parent || !old_name) return FileOperationResult::refused("Cannot determine parent directory");
  const std::string target = join_name(*parent, new_name);

  switch (decide(source_path, target, *old_name, new_name, *parent)) {
    case Decision::kConflict: return FileOperationResult::refused(conflict_text(new_name));
    case Decision::kCaseOnly: return rename_via_temporary_name(source_path, target, new_name);
    case Decision::kPlain: break;
  }
  // Catches what decide lets through: an unchanged name, a dangling link after a failed listing,
  // or an item that appeared since.
  if (exists_as_itself(target)) {
    if (is_case_only_rename_of_same_item(source_path, target)) {
      return rename_via_temporary_name(source_path, target, new_name);
    }
    return FileOperationResult::refused(conflict_text(new_name));
  }
  return rename_plain(source_path, target);
}

}  // namespace nolvo::file_operations
