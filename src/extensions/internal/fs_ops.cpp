/*
 * Swaps a staged folder into the place of an existing one, and supplies the naming, copying and
 * removal steps the swap is built from. The swap renames the old folder to a hidden sibling,
 * renames the staged one into its place, then removes the sibling, or renames it back when the
 * second rename fails. Removal tries a plain delete, then a rename to a trash name with the delete
 * handed to a detached job, then repeated deletes. Trash that outlives its job is left for
 * clean_leftover_trash_dirs. The work_suffix counter is the only mutable state held here between
 * calls.
 */
#include "src/extensions/internal/fs_ops.hpp"

#include <atomic>
#include <optional>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/fs.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::extensions {
namespace {

constexpr std::string_view kLog = "nolvo_file_manager_lib::extensions::fs_ops";

uint64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count; it becomes 0 rather than a huge number from
  // the unsigned cast.
  return ms.count() < 0 ? 0 : static_cast<uint64_t>(ms.count());
}

// Final component of `path`; empty for "/", "", "." and "..".
std::string_view final_name(std::string_view path) {
  path = platform::trim_trailing_slashes(path);
  const size_t slash = path.rfind('/');
  // Without a slash the whole path is the name: "demo" and "/x/ext/demo/" both give "demo".
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == "." || name == ".." ? std::string_view{} : name;
}

// Parent of `path`; none for a root or a bare name without a folder (which resolves against ".").
// The folder holding `path`: "." for a bare name, none for "" and "/".
std::optional<std::string> parent_folder(std::string_view path) {
  path = platform::trim_trailing_slashes(path);
  if (path.empty() || path == "/") return std::nullopt;
  std::string_view parent = platform::parent_of(path);
  // An empty parent becomes "." so that "{parent}/..." stays relative; left empty, it would name
  // something under the root.
  return std::string(parent.empty() ? std::string_view(".") : parent);
}

// Looks at the entry itself, so a link whose target is gone still counts as there.
bool exists(std::string_view path) { return platform::fs().metadata(path, platform::Follow::kNo).has_value(); }

// A link to a folder counts as a folder; an entry whose metadata cannot be read does not.
bool is_dir_followed(std::string_view path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  return meta && meta->is_dir();
}

bool starts_with_components(std::string_view path, std::string_view root) {
  // The root ends in the slash the test below looks for: for "/a" it would find 'a' at index 1 and
  // say no.
  if (root == "/") return true;
  // Matches whole components: under "/a/b" come "/a/b" and "/a/b/c", but not "/a/bc", whose next
  // character is 'c'.
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

// Canonical form of `path`, which may not exist yet (its parent's canonical form plus its name).
std::optional<std::string> canonical_target(std::string_view path) {
  platform::FileSystem& fs = platform::fs();
  if (auto canon = fs.canonical_path(path)) return *canon;
  // Climbs until a folder resolves, then puts the names back on the way out: with only "/a" there,
  // "/a/b/c" asks for "/a/b", which asks for "/a".
  auto parent = parent_folder(path);
  if (!parent) return std::nullopt;
  auto canon_parent = canonical_target(*parent);
  if (!canon_parent) return std::nullopt;
  // A root parent is written as nothing, so "/" and "b" join to "/b" and not "//b".
  return (*canon_parent == "/" ? "" : *canon_parent) + "/" + std::string(final_name(path));
}

void start_detached(const FsOpsTiming& timing, std::function<void()> job) {
  if (timing.start_detached) {
    timing.start_detached(std::move(job));
    return;
  }
  // std::thread throws when no thread can be started. By then the folder has already been renamed
  // away, so the removal still counts as done.
  try {
    // Detached: removing a locked folder may retry for minutes; nothing waits for it, and a
    // process that ends first leaves the trash folder to the next clean-up of leftovers.
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    // The trash folder stays until the next clean-up of leftovers.
    log::warn(kLog, "Could not start background cleanup: {}", e.what());
  }
}

// Copies with the canonical paths of the folders on the recursion chain in `chain`.
Result<void> copy_tree(const std::string& source, const std::string& destination,
                       std::unordered_set<std::string>& chain) {
  platform::FileSystem& fs = platform::fs();
  auto canon = fs.canonical_path(source);
  if (!canon) return fail(platform::to_error(canon.error(), "Failed to read source directory"));
  // The chain holds only the folders now being copied, so a failed insert means this folder is its
  // own ancestor through a link.
  if (!chain.insert(*canon).second) {
    return fail("Failed to read source directory: Too many levels of symbolic links");
  }
  // An existing destination is copied into, not refused, at each level of the recursion.
  if (!fs.metadata(destination, platform::Follow::kYes)) {
    if (auto made = platform::create_dir_all(fs, destination); !made) {
      return fail(platform::to_error(made.error(), "Failed to create destination directory"));
    }
  }
  // Copying starts only once the listing has succeeded, so a folder that fails to list contributes
  // none of its entries.
  std::vector<std::string> names;
  auto listed = fs.list_dir(source, [&](std::string_view name) { names.emplace_back(name); });
  if (!listed) return fail(platform::to_error(listed.error(), "Failed to read source directory"));
  for (const std::string& name : names) {
    const std::string from = source + "/" + name;
    const std::string to = destination + "/" + name;
    // The check follows links, so a linked folder arrives as a real folder with its own copy of
    // the contents.
    if (is_dir_followed(from)) {
      if (auto copied = copy_tree(from, to, chain); !copied) return copied;
    } else if (auto copied = fs.copy_file(from, to, nullptr); !copied) {
      return fail(platform::to_error(copied.error(), "Failed to copy file"));
    }
  }
  // Leaving the chain here lets two sibling links to the same folder both be copied; only nesting
  // is refused. The failing returns skip this, but a failure ends the whole copy anyway.
  chain.erase(*canon);
  return {};
}

}  // namespace

const FsOpsTiming& FsOpsTiming::standard() {
  static const FsOpsTiming timing;
  return timing;
}

Result<std::string> managed_sibling_path(std::string_view target, std::string_view label,
                                         std::string_view default_name, std::string_view missing_parent) {
  std::string_view name = final_name(target);
  if (name.empty()) name = default_name;
  auto parent = parent_folder(target);
  if (!parent) return fail(std::string(missing_parent));
  // With label "backup", "/x/ext/demo" gives "/x/ext/.demo.backup." and the time. Two calls in the
  // same millisecond give the same name, so callers must cope with a name already taken.
  return fmt::format("{}/.{}.{}.{}", *parent, name, label, now_ms());
}

Result<void> remove_dir_with_fallback(std::string_view path, const FsOpsTiming& timing) {
  platform::FileSystem& fs = platform::fs();
  if (!exists(path)) return {};
  if (fs.remove_tree(path)) return {};
  std::string_view name = final_name(path);
  if (name.empty()) name = "unknown";
  auto parent = parent_folder(path);
  if (!parent) return fail("Cannot determine parent directory");
  std::string trash = fmt::format("{}/.trash.{}.{}", *parent, name, now_ms());
  // NoReplace makes a taken trash name fail the rename, which leads to the retries below, rather
  // than overwrite what is there.
  auto renamed = fs.rename(path, trash, platform::RenameMode::NoReplace);
  if (renamed) {
    log::info(kLog, "Renamed locked directory {} to {} for background cleanup", path, trash);
    // The path and timing are captured by value because the job outlives this call. Success here
    // means that `path` is free again, not that its contents are deleted yet.
    start_detached(timing, [trash, timing] { run_background_trash_cleanup(trash, timing); });
    return {};
  }
  log::warn(kLog, "rename also failed for {}: {}, retrying delete...", path, renamed.error().to_string());
  // These retries block the caller: the standard timing adds up to 5 pauses of 1 second, and 6
  // deletions are tried in all, counting the first.
  for (int attempt = 1; attempt <= timing.retry_attempts; ++attempt) {
    std::this_thread::sleep_for(timing.retry_pause);
    if (fs.remove_tree(path)) return {};
    log::warn(kLog, "remove_dir_all attempt {}/{} failed for {}", attempt, timing.retry_attempts, path);
  }
  return fail(fmt::format(
      "Failed to remove directory {}: files are locked by another process. Try closing the app and deleting it "
      "manually.",
      path));
}

void run_background_trash_cleanup(const std::string& trash_path, const FsOpsTiming& timing) {
  for (int attempt = 1; attempt <= timing.trash_attempts; ++attempt) {
    // Pauses before the first try as well, since a deletion has just failed. The standard timing
    // gives 30 pauses of 2 seconds, a minute in all plus the deletions.
    std::this_thread::sleep_for(timing.trash_pause);
    // Something else may have removed the folder during the pause; that ends the job quietly.
    if (!exists(trash_path)) return;
    if (platform::fs().remove_tree(trash_path)) {
      log::info(kLog, "Background cleanup succeeded for {} on attempt {}", trash_path, attempt);
      return;
    }
  }
  log::warn(kLog, "Background cleanup failed for {}, will be cleaned on next startup", trash_path);
}

Result<void> copy_directory_recursive(std::string_view source, std::string_view destination) {
  // Copying a folder into itself would never end: refuse a destination inside the source.
  auto canon_source = platform::fs().canonical_path(source);
  auto canon_destination = canonical_target(destination);
  // Equal paths are refused too. If either path cannot be resolved the check is passed over, and
  // copy_tree then reports an unreadable source itself.
  if (canon_source && canon_destination && starts_with_components(*canon_destination, *canon_source)) {
    return fail("Failed to copy file: source contains the destination");
  }
  std::unordered_set<std::string> chain;
  return copy_tree(std::string(source), std::string(destination), chain);
}

namespace {

// Names and texts of one kind of managed folder.
struct ManagedKind {
  std::string_view word;            // "extension" or "binary" in the texts
  std::string_view default_name;    // work-name part for a folder without a name
  std::string_view missing_parent;  // text for a folder without a parent
  bool carry_bin = false;           // carry the old "bin" into a new version without one
};

Result<void> replace_with_backup(std::string_view staged, std::string_view target, const ManagedKind& kind,
                                 const FsOpsTiming& timing) {
  platform::FileSystem& fs = platform::fs();
  auto backup = managed_sibling_path(target, "backup", kind.default_name, kind.missing_parent);
  if (!backup) return std::unexpected(backup.error());
  // Decided once, before anything moves, because `target` is absent between the two renames below.
  const bool had_previous = fs.metadata(target, platform::Follow::kYes).has_value();
  if (had_previous) {
    const std::string old_bin = std::string(target) + "/bin";
    const std::string new_bin = std::string(staged) + "/bin";
    // The old "bin" goes into the staged folder before any rename, so a failed copy returns with
    // `target` still in place.
    if (kind.carry_bin && is_dir_followed(old_bin) && !is_dir_followed(new_bin)) {
      if (auto copied = copy_directory_recursive(old_bin, new_bin); !copied) return copied;
    }
    // A leftover under the same backup name must go first, or the NoReplace rename below would
    // fail.
    if (exists(*backup)) {
      if (auto removed = remove_dir_with_fallback(*backup, timing); !removed) return removed;
    }
    if (auto moved = fs.rename(target, *backup, platform::RenameMode::NoReplace); !moved) {
      return fail(platform::to_error(moved.error(), fmt::format("Failed to back up existing {} directory", kind.word)));
    }
  }
  // `target` has to be out of the way by now, since this rename does not replace either.
  auto swapped = fs.rename(staged, target, platform::RenameMode::NoReplace);
  if (!swapped) {
    // Restores only when the backup is there and nothing has taken the place of `target`. The
    // caller gets the swap error either way; a failed restore is only logged.
    if (had_previous && exists(*backup) && !exists(target)) {
      if (auto restored = fs.rename(*backup, target, platform::RenameMode::NoReplace); !restored) {
        log::warn(kLog, "Failed to restore {} backup directory {}: {}", kind.word, *backup,
                  restored.error().to_string());
      }
    }
    return fail(platform::to_error(swapped.error(), fmt::format("Failed to replace {} directory", kind.word)));
  }
  // The new version is already in place, so a backup that cannot be removed is logged and does not
  // fail the swap.
  if (had_previous && exists(*backup)) {
    if (auto removed = remove_dir_with_fallback(*backup, timing); !removed) {
      log::warn(kLog, "Failed to remove {} backup directory {}: {}", kind.word, *backup, removed.error().message);
    }
  }
  return {};
}

}  // namespace

Result<void> replace_managed_directory(std::string_view staged, std::string_view target, const FsOpsTiming& timing) {
  // The values follow the field order of ManagedKind, so the final true is carry_bin.
  return replace_with_backup(staged, target, {"extension", "extension", "Cannot determine managed directory parent", true},
                             timing);
}

Result<void> replace_binary_directory(std::string_view staged, std::string_view target, const FsOpsTiming& timing) {
  return replace_with_backup(staged, target, {"binary", "binary", "Cannot determine binary parent directory", false},
                             timing);
}

std::string work_suffix() {
  // The atomic increment gives concurrent callers different numbers, starting at 1.
  static std::atomic<uint64_t> counter = 0;
  return fmt::format(".{}.{}", platform::current_process_id(), ++counter);
}

void clean_leftover_trash_dirs(std::string_view folder) {
  platform::FileSystem& fs = platform::fs();
  std::vector<std::string> trash;
  // Paths are gathered first and deleted afterwards, so the folder does not change while it is
  // being listed.
  auto listed = fs.list_dir(folder, [&](std::string_view name) {
    if (name.starts_with(".trash.")) trash.push_back(std::string(folder) + "/" + std::string(name));
  });
  if (!listed) return;
  for (const std::string& path : trash) {
    // A plain file that happens to carry the prefix is kept.
    if (!is_dir_followed(path)) continue;
    log::info(kLog, "Cleaning up leftover trash directory: {}", path);
    // A plain delete, since remove_dir_with_fallback would rename stubborn trash to yet another
    // ".trash." name. One failure does not stop the rest.
    if (auto removed = fs.remove_tree(path); !removed) {
      log::warn(kLog, "Failed to clean up trash directory {}: {}", path, removed.error().to_string());
    }
  }
}

}  // namespace nolvo::extensions
