#include "src/file_operations/internal/transfer.hpp"

#include <fmt/format.h>

#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "src/file_operations/partial_file.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/removal.hpp"

namespace nolvo::file_operations {

namespace {

using platform::Follow;
using platform::ItemKind;
using platform::SysError;
namespace win32 = platform::win32;

thread_local CancelFlag t_cancel_flag;

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }
thread_local RetrySleep t_retry_sleep = real_sleep;

std::string error_at(std::string_view path, const SysError& e) {
  return fmt::format("{}: {}", path, system_error_text(e));
}

bool is_retried(uint32_t code) {
  return code == win32::kAccessDenied || code == win32::kSharingViolation || code == win32::kLockViolation;
}

// A junction on this platform: a directory symbolic link with an absolute target.
Result<void> create_junction(std::string_view target, std::string_view link_path) {
  auto made = platform::fs().create_symlink(target, link_path);
  if (!made) return fail(system_error_text(made.error()));
  return {};
}

// The canonical form of `path`, also when its last names do not exist yet.
std::optional<std::string> canonical_or_ancestor(std::string_view path) {
  platform::FileSystem& fs = platform::fs();
  std::vector<std::string_view> missing;
  std::string_view at = path;
  for (;;) {
    auto canonical = fs.canonical_path(at.empty() ? "." : at);
    if (canonical) {
      std::string out = std::move(*canonical);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = join_name(out, *it);
      return out;
    }
    auto name = file_name(at);
    auto parent = parent_path(at);
    if (!name || !parent) return std::nullopt;
    missing.push_back(*name);
    at = *parent;
  }
}

// One attempt of copy_file_with_retry. A new target is written as a file without a name that
// gets its name once complete, so a crash leaves nothing. Otherwise (and where the file system
// has no such files) the content goes to a hidden temporary file beside `target`, which takes the
// target's name only once complete: a crash in between leaves a whole target or none, and a
// temporary file. What stood at `target` when the copy began is replaced; an item that appeared
// there meanwhile is not (the copy fails with 183).
platform::SysResult<uint64_t> copy_through_temporary(platform::FileSystem& fs, std::string_view source,
                                                     std::string_view target,
                                                     const platform::CopyCancelled& cancelled) {
  auto existing = fs.metadata(target, Follow::kNo);
  if (existing && existing->is_regular()) {
    // A file with other names is written in place, as the system's copy does, so that all its
    // names see the new content (the copy refuses a target that is the source itself).
    if (existing->hard_links > 1) return fs.copy_file(source, target, cancelled);
    // Copying a file onto itself would otherwise replace it by its copy.
    auto own = fs.metadata(source, Follow::kYes);
    if (own && existing->file_id != 0 && own->file_id == existing->file_id && own->device == existing->device) {
      return std::unexpected(SysError{win32::kSharingViolation});
    }
  }
  if (!existing) {
    auto copied = fs.copy_file_to_new(source, target, cancelled);
    if (copied || copied.error().code != win32::kNotSupported) return copied;
  }
  // No look whether the name is free: only this process makes names with its id and the counter,
  // so a file there is a leftover of an earlier process with the same id, which may go.
  std::string temp = partial_path_beside(target);
  auto copied = fs.copy_file(source, temp, cancelled);
  if (!copied) return copied;  // the copy removed its part
  auto placed = fs.rename(temp, target, existing ? platform::RenameMode::Replace : platform::RenameMode::NoReplace);
  if (!placed) {
    (void)fs.remove_file(temp);
    return std::unexpected(placed.error());
  }
  return copied;
}

// Copies the file `source` to `target`; a failure reads as the operation reports it.
Result<void> copy_file_entry(std::string_view source, std::string_view target) {
  auto copied = copy_file_with_retry(source, target);
  if (!copied) return std::unexpected(copy_error(target, copied.error()));
  return {};
}

bool same_time(const platform::FileTime& a, const platform::FileTime& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// True when nothing about the item was changed between the two looks.
bool unchanged(const platform::FileMetadata& before, const platform::FileMetadata& after) {
  return before.attributes == after.attributes && before.size == after.size &&
         same_time(before.modified, after.modified);
}

// Copies (or moves, see TransferKind) the file or link `entry` to `child`.
Result<void> transfer_entry(std::string_view entry, std::string_view child, bool plain_file, TransferKind kind) {
  std::optional<platform::FileMetadata> before;
  if (kind == TransferKind::kMove) {
    auto meta = platform::fs().metadata(entry, Follow::kNo);
    if (!meta) return fail(error_at(entry, meta.error()));
    before = *meta;
  }
  Result<void> done = plain_file ? copy_file_entry(entry, child) : copy_single_entry(entry, child);
  if (!done || !before) return done;
  return remove_moved_entry(entry, child, *before);
}

Result<void> copy_tree_entries(std::string_view source, std::string_view target, TransferKind kind) {
  platform::FileSystem& fs = platform::fs();
  if (!fs.metadata(target, Follow::kYes)) {
    auto made = platform::create_dir_all(fs, target);
    if (!made) return fail(error_at(target, made.error()));
  }
  std::vector<std::pair<std::string, ItemKind>> items;
  auto listed =
      fs.list_dir_kinds(source, [&](std::string_view name, ItemKind kind) { items.emplace_back(name, kind); });
  if (!listed) return fail(error_at(source, listed.error()));
  for (const auto& [name, item_kind] : items) {
    std::string entry = join_name(source, name);
    std::string child = join_name(target, name);
    bool folder = item_kind == ItemKind::kFolder;
    if (item_kind == ItemKind::kUnknown) {
      auto meta = fs.metadata(entry, Follow::kNo);
      folder = meta && meta->is_dir();
    }
    Result<void> done = folder ? copy_tree_entries(entry, child, kind)
                               : transfer_entry(entry, child, item_kind == ItemKind::kFile, kind);
    if (!done) return done;
  }
  if (kind == TransferKind::kMove) return remove_moved_folder(source);
  return {};
}

}  // namespace

void install_cancel_flag(CancelFlag flag) { t_cancel_flag = std::move(flag); }
void clear_cancel_flag() { t_cancel_flag.reset(); }
CancelFlag current_cancel_flag() { return t_cancel_flag; }

ScopedRetrySleep::ScopedRetrySleep(RetrySleep sleep) : previous_(t_retry_sleep) { t_retry_sleep = sleep; }
ScopedRetrySleep::~ScopedRetrySleep() { t_retry_sleep = previous_; }
RetrySleep current_retry_sleep() { return t_retry_sleep; }

platform::SysResult<uint64_t> copy_file_with_retry(std::string_view source, std::string_view target) {
  constexpr int kAttempts = 6;
  platform::FileSystem& fs = platform::fs();
  SysError last;
  for (int k = 0; k < kAttempts; ++k) {
    if (k > 0) t_retry_sleep(std::chrono::milliseconds(20 * k));
    CancelFlag flag = current_cancel_flag();
    platform::SysResult<uint64_t> copied;
    if (flag) {
      copied = copy_through_temporary(fs, source, target, [&flag] { return flag->load(std::memory_order_relaxed); });
      if (copied) {
        auto meta = fs.metadata(target, Follow::kYes);
        if (meta) return meta->size;
        copied = std::unexpected(meta.error());
      }
    } else {
      copied = copy_through_temporary(fs, source, target, nullptr);
      if (copied) return copied;
    }
    last = copied.error();
    // A cancelled copy has removed what it wrote.
    if (last.code == win32::kRequestAborted) return std::unexpected(last);
    if (!is_retried(last.code)) break;
  }
  return std::unexpected(last);
}

Error copy_error(std::string_view target, const SysError& error) {
  if (error.code == win32::kRequestAborted) return operation_cancelled();
  return Error{error_at(target, error), platform::error_kind(error)};
}

platform::SysResult<void> recreate_link(std::string_view source_link, std::string_view target) {
  platform::FileSystem& fs = platform::fs();
  auto stored = fs.read_link(source_link);
  if (!stored) return forward_error(stored);
  auto meta = fs.metadata(source_link, Follow::kNo);
  if (!meta) return forward_error(meta);
  auto made = fs.create_symlink(*stored, target);
  if (made) return {};
  bool folder_like = meta->is_link() && (meta->attributes & platform::file_attr::kDirectory) != 0;
  uint32_t code = made.error().code;
  if (folder_like && (code == win32::kPrivilegeNotHeld || code == win32::kAccessDenied)) {
    std::string absolute = *stored;
    auto parent = parent_path(source_link);
    if (parent && !stored->starts_with('/')) absolute = join_name(*parent, *stored);
    if (create_junction(absolute, target)) return {};
  }
  return made;
}

Result<void> copy_single_entry(std::string_view source, std::string_view target) {
  platform::FileSystem& fs = platform::fs();
  auto meta = fs.metadata(source, Follow::kNo);
  if (!meta) return fail(error_at(source, meta.error()));
  if (meta->is_link()) {
    auto linked = recreate_link(source, target);
    if (linked) return {};
    uint32_t code = linked.error().code;
    if (code != win32::kAccessDenied && code != win32::kPrivilegeNotHeld) return fail(error_at(target, linked.error()));
    auto followed = fs.metadata(source, Follow::kYes);
    if (followed && followed->is_dir()) return copy_tree(source, target);
  }
  return copy_file_entry(source, target);
}

bool target_inside_source_folder(std::string_view source, std::string_view target) {
  auto followed = platform::fs().metadata(source, Follow::kYes);
  if (!followed || !followed->is_dir()) return false;
  auto src = platform::fs().canonical_path(source);
  if (!src) return false;
  auto dst = canonical_or_ancestor(target);
  if (!dst) return false;
  return *src != *dst && path_starts_with(*dst, *src);
}

bool moves_into_itself(std::string_view source, std::string_view target) {
  auto meta = platform::fs().metadata(source, Follow::kNo);
  return meta && meta->is_dir() && target_inside_source_folder(source, target);
}

std::string copy_into_itself_text(std::string_view source) {
  return fmt::format("{}: Cannot copy a folder into itself", source);
}

std::string replace_refused_text(std::string_view target) {
  return fmt::format("Cannot replace {}: it is or contains the item being transferred", target);
}

bool copy_target_inside_source(std::string_view source, std::string_view target) {
  auto src = platform::fs().canonical_path(source);
  if (!src) return false;
  auto dst = canonical_or_ancestor(target);
  return dst && path_starts_with(*dst, *src);
}

Result<void> copy_tree(std::string_view source, std::string_view target) {
  if (copy_target_inside_source(source, target)) return fail(copy_into_itself_text(source));
  return copy_tree_entries(source, target, TransferKind::kCopy);
}

Result<void> copy_top_level_file(std::string_view source, std::string_view target) {
  if (!platform::fs().metadata(source, Follow::kYes)) return copy_single_entry(source, target);
  return copy_file_entry(source, target);
}

bool is_plain_file(std::string_view path) {
  auto meta = platform::fs().metadata(path, Follow::kNo);
  return meta && meta->is_file();
}

bool needs_copy_fallback(const SysError& error, std::string_view source, std::string_view target) {
  if (target_inside_source_folder(source, target)) return false;
  return error.code == win32::kFileExists || error.code == win32::kAlreadyExists ||
         error.code == win32::kNotSameDevice;
}

Result<void> move_entry(std::string_view source, std::string_view target) {
  auto renamed = rename_replacing(source, target);
  if (renamed) return {};
  if (!needs_copy_fallback(renamed.error(), source, target)) return fail(system_error_text(renamed.error()));
  return move_by_copy(source, target);
}

Result<void> move_by_copy(std::string_view source, std::string_view target) {
  auto meta = platform::fs().metadata(source, Follow::kNo);
  if (!meta) return fail(error_at(source, meta.error()));
  if (!meta->is_dir()) return transfer_entry(source, target, false, TransferKind::kMove);
  if (copy_target_inside_source(source, target)) return fail(copy_into_itself_text(source));
  auto moved = copy_tree_entries(source, target, TransferKind::kMove);
  if (!moved) return moved;
  if (platform::fs().metadata(source, Follow::kNo)) return fail(kept_in_source_text(source));
  return {};
}

std::string kept_in_source_text(std::string_view source) {
  return fmt::format("{}: Changed while it was moved; what changed stays in place", source);
}

Result<void> remove_moved_entry(std::string_view source, std::string_view target,
                                const platform::FileMetadata& before) {
  platform::FileSystem& fs = platform::fs();
  auto after = fs.metadata(source, Follow::kNo);
  if (!after) {
    if (platform::is_not_found(after.error())) return {};  // gone meanwhile: the copy is what is left
    return fail(error_at(source, after.error()));
  }
  if (unchanged(before, *after)) {
    auto removed = fs.remove_file(source);
    if (!removed) return fail(error_at(source, removed.error()));
    return {};
  }
  // The copy holds a state the source no longer has: only the source stays.
  if (auto copy = fs.metadata(target, Follow::kNo)) {
    if (copy->is_dir()) {
      (void)remove_path_permanently(target);
    } else {
      (void)fs.remove_file(target);
    }
  }
  return fail(kept_in_source_text(source));
}

Result<void> remove_moved_folder(std::string_view source) {
  auto removed = platform::fs().remove_dir(source);
  if (removed || removed.error().code == win32::kDirNotEmpty) return {};
  return fail(error_at(source, removed.error()));
}

MovedPath make_moved_path(std::string_view source, std::string_view target) {
  return MovedPath{path_key(source), path_key(target)};
}

std::optional<std::string> summarize_failed_items(uint32_t failed, const std::optional<std::string>& last_error) {
  if (failed == 0) return std::nullopt;
  std::string last = last_error.value_or("");
  if (failed == 1) return last;
  return fmt::format("{} items failed. Last error: {}", failed, last);
}

}  // namespace nolvo::file_operations
