/*
 * Maps relative archive paths to output paths under the destination and keeps the record that lets
 * the whole extraction be undone. A request is normalised, its folder is resolved parent first
 * through the memo in ExtractContext, and an item in the way is settled by the caller's choice for
 * that path. Folders created and items moved aside are entered in ExtractOutput here, while
 * created files are entered by the caller. The record's three lists and its step log must stay in
 * agreement, because the roll-back walks them together. Destroying a non-empty record rolls it
 * back, so a successful extraction has to end in remove_replaced_backups.
 */
#include "src/archive/internal/extract_output.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/path_policy.hpp"
#include "src/archive/jobs.hpp"
#include "src/file_operations/containment.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/removal.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::archive {
namespace {

namespace fo = file_operations;
using platform::Follow;

std::string shown(std::string_view path) { return unicode::lossy_utf8(path); }

// Does not follow links, so a link whose target is gone still counts as an item in the way. A
// failed look-up counts as absent.
bool exists_itself(std::string_view path) { return platform::fs().metadata(path, Follow::kNo).has_value(); }

// Follows links, so a link to a folder passes as a folder. That is why prepare_dir compares the
// canonical path afterwards.
bool is_folder(std::string_view path) {
  auto meta = platform::fs().metadata(path, Follow::kYes);
  return meta && meta->is_dir();
}

// `key` is a normalised relative folder; its parents are slices of it, so they are normalised too.
Result<PreparedPath> prepare_dir(ExtractContext& context, std::string_view key, ExtractOutput& output) {
  // A hit may hold a path or the "skipped" answer. Failures are not stored.
  if (auto it = context.dir_memo.find(key); it != context.dir_memo.end()) return it->second;
  std::optional<std::string_view> parent = fo::parent_path(key);
  std::optional<std::string_view> name = fo::file_name(key);
  // Ends the recursion: a key without a parent or a name stands for the destination itself.
  if (!parent || !name) return context.destination;

  Result<PreparedPath> parent_dir = prepare_dir(context, *parent, output);
  if (!parent_dir) return parent_dir;
  if (!*parent_dir) {
    // Storing the skip under this key too lets later entries below it stop at the look-up.
    context.dir_memo.emplace(std::string(key), std::nullopt);
    return std::nullopt;
  }

  std::string chosen = fo::join_name(**parent_dir, *name);
  // An existing folder takes the archive folder in; anything else there is settled first.
  if (!is_folder(chosen) && exists_itself(chosen)) {
    Result<PreparedPath> settled = resolve_existing_extract_target(context, chosen, output);
    if (!settled) return settled;
    if (!*settled) {
      context.dir_memo.emplace(std::string(key), std::nullopt);
      return std::nullopt;
    }
    // With "keep both" this is a new name, and everything below the archive folder follows it
    // there. With "replace" it is the old name, now vacant, so the folder is created below.
    chosen = std::move(**settled);
  }

  const size_t made_before = output.created_dirs().size();
  if (Result<void> made = create_dirs_tracked(output, chosen); !made) return forward_error(made);
  // Growth alone could come from a missing parent. Parents are recorded before children, so
  // `chosen` was made here only if it is the last record. An existing folder adds none and stays
  // out of fresh_dirs, since it may already hold files.
  if (output.created_dirs().size() > made_before && output.created_dirs().back() == chosen) {
    context.fresh_dirs.insert(chosen);
  }
  // Resolved only now because the folder has to exist for its links to be followed. If this or the
  // next check fails, folders already made stay in the record for the roll-back.
  auto canonical = platform::fs().canonical_path(chosen);
  if (!canonical) {
    return fail(fmt::format("Failed to resolve output directory: {}", fo::system_error_text(canonical.error())));
  }
  // A link or junction inside the destination must not carry the output elsewhere.
  if (!fo::path_starts_with(*canonical, context.canonical_destination)) return fail(std::string(kUnsafeOutputPath));

  // Besides saving work, this keeps a folder's entries together: under "keep both", asking again
  // would find the original item still there and pick another free name.
  context.dir_memo.emplace(std::string(key), chosen);
  return chosen;
}

}  // namespace

ExtractOutput::~ExtractOutput() { rollback_extract_output(*this); }

ExtractOutput::ExtractOutput(ExtractOutput&& other) noexcept
    : created_files_(std::move(other.created_files_)),
      created_dirs_(std::move(other.created_dirs_)),
      replaced_(std::move(other.replaced_)),
      steps_(std::move(other.steps_)) {
  // Guarantees that the moved-from object's destructor finds nothing to roll back.
  other.clear();
}

ExtractOutput& ExtractOutput::operator=(ExtractOutput&& other) noexcept {
  if (this != &other) {
    rollback_extract_output(*this);
    created_files_ = std::move(other.created_files_);
    created_dirs_ = std::move(other.created_dirs_);
    replaced_ = std::move(other.replaced_);
    steps_ = std::move(other.steps_);
    other.clear();
  }
  return *this;
}

void ExtractOutput::add_created_file(std::string path) {
  created_files_.push_back(std::move(path));
  steps_.push_back(Step::kFile);
}

// Both look from the newest record back: the file asked for is one of the last ones made.
void ExtractOutput::rename_created_file(std::string_view from, std::string to) {
  // The entry is changed in place, so its position and its step remain valid. An unknown path
  // changes nothing.
  for (auto it = created_files_.rbegin(); it != created_files_.rend(); ++it) {
    if (*it == from) {
      *it = std::move(to);
      return;
    }
  }
}

void ExtractOutput::forget_created_file(std::string_view path) {
  auto it = std::find(created_files_.rbegin(), created_files_.rend(), path);
  if (it == created_files_.rend()) return;
  // Turns the reverse position into a forward index: with three files and a match on the newest,
  // the distance to rend() is 3 and the index is 2.
  size_t index = static_cast<size_t>(created_files_.rend() - it) - 1;
  created_files_.erase(created_files_.begin() + static_cast<ptrdiff_t>(index));
  // Its step is the (index + 1)-th file step.
  size_t files = 0;
  for (auto step = steps_.begin(); step != steps_.end(); ++step) {
    // The counter advances on file steps only. For steps file, folder, file and index 1, the first
    // file compares 0, the folder is passed over, and the last step compares 1 and is erased.
    if (*step == Step::kFile && files++ == index) {
      steps_.erase(step);
      return;
    }
  }
}

void ExtractOutput::add_created_dir(std::string path) {
  created_dirs_.push_back(std::move(path));
  steps_.push_back(Step::kDir);
}

void ExtractOutput::add_replaced(ReplacedItem item) {
  replaced_.push_back(std::move(item));
  steps_.push_back(Step::kReplaced);
}

void ExtractOutput::clear() {
  created_files_.clear();
  created_dirs_.clear();
  replaced_.clear();
  steps_.clear();
}

Result<void> create_dirs_tracked(ExtractOutput& output, std::string_view path) {
  if (path.empty() || is_folder(path)) return {};  // the empty path is the working folder
  // Climbs until an existing folder is met. The comparison with `path` stops the recursion at a
  // path that is its own parent.
  if (std::optional<std::string_view> parent = fo::parent_path(path); parent && *parent != path) {
    if (Result<void> made = create_dirs_tracked(output, *parent); !made) return made;
  }
  if (auto made = platform::fs().create_dir(path); !made) {
    return fail(fmt::format("Failed to create directory: {}", fo::system_error_text(made.error())));
  }
  output.add_created_dir(std::string(path));
  return {};
}

Result<PreparedPath> prepare_extract_output_path(ExtractContext& context, std::string_view relative_dir,
                                                 ExtractOutput& output) {
  std::string key = platform::normalize(fo::kPolicy, relative_dir);
  return prepare_dir(context, key, output);
}

Result<PreparedPath> prepare_extract_file_path(ExtractContext& context, std::string_view relative_file,
                                               ExtractOutput& output) {
  std::string key = platform::normalize(fo::kPolicy, relative_file);
  std::optional<std::string_view> parent = fo::parent_path(key);
  std::optional<std::string_view> name = fo::file_name(key);
  if (!parent || !name) return std::nullopt;

  Result<PreparedPath> dir = prepare_dir(context, *parent, output);
  if (!dir || !*dir) return dir;
  // No canonical check of its own: the folder had one, and the file is created without
  // following a link that stands at its name.
  std::string candidate = fo::join_name(**dir, *name);
  // insert().second is true only the first time a name is given out, so a duplicate entry goes on
  // to the disk look-up. The left operand keeps paths in other folders out of handed_out.
  if (context.fresh_dirs.contains(**dir) && context.handed_out.insert(candidate).second) return candidate;
  if (exists_itself(candidate)) return resolve_existing_extract_target(context, candidate, output);
  return candidate;
}

Result<PreparedPath> resolve_existing_extract_target(const ExtractContext& context, std::string_view candidate,
                                                     ExtractOutput& output) {
  if (context.resolutions == nullptr) return fail(std::string(kOutputAlreadyExists));
  switch (fo::lookup_path_resolution(*context.resolutions, candidate)) {
    case fo::ConflictChoice::kSkip:
      return std::nullopt;
    case fo::ConflictChoice::kKeepBoth: {
      Result<std::string> free = fo::unique_path_beside(candidate);
      if (!free) return forward_error(free);
      return std::move(*free);
    }
    case fo::ConflictChoice::kReplace:
      break;
  }

  // Moving this item aside would move the archive itself while it is being extracted.
  if (fo::path_contains(context.archive_path, candidate)) {
    return fail(fmt::format("Cannot replace {}: it is or contains the item being transferred", shown(candidate)));
  }
  std::optional<std::string_view> parent = fo::parent_path(candidate);
  std::optional<std::string_view> name = fo::file_name(candidate);
  if (!parent || !name) return fail("Invalid destination file name");
  // The backup stays in the item's own folder: "a.txt" waits as "a.txt.nvx-replaced" if that name
  // is free.
  std::string first_backup = fo::join_name(*parent, std::string(*name).append(kReplacedSuffix));
  std::string backup = fo::next_available_path(first_backup, 1, "backup", std::nullopt, false, 0);
  // Never over an item that appeared at the backup name meanwhile.
  auto moved = platform::fs().rename(candidate, backup, platform::RenameMode::NoReplace);
  if (!moved) {
    return fail(fmt::format("Failed to replace {}: {}", shown(candidate), fo::system_error_text(moved.error())));
  }
  // Recorded only once the rename has succeeded, and before the caller creates the new item. The
  // undo therefore deletes the new item first, which frees the name for the backup.
  output.add_replaced(ReplacedItem{std::string(candidate), std::move(backup)});
  return std::string(candidate);
}

void remove_replaced_backups(ExtractOutput output) {
  for (const ReplacedItem& item : output.replaced()) {
    // A backup inside a folder that was itself moved aside has gone with that folder.
    auto meta = platform::fs().metadata(item.backup, Follow::kNo);
    // Only "not found" is passed over. Any other look-up error still leads to the removal attempt,
    // whose failure is logged.
    if (!meta && platform::is_not_found(meta.error())) continue;
    if (Result<void> removed = fo::remove_path_permanently(item.backup); !removed) {
      log::warn(kExtractOutputLogTarget, "Failed to remove the replaced copy of {}: {}", shown(item.item_path),
                removed.error().message);
    }
  }
  // Without this, the destructor of `output` would roll back the extraction just committed.
  output.clear();
}

void rollback_extract_output(ExtractOutput& output) {
  if (output.empty()) return;
  platform::FileSystem& fs = platform::fs();
  // Undoing the steps in reverse order restores nested changes exactly: a replaced item that was
  // this extraction's own earlier file, or a moved folder that held earlier output.
  size_t files = output.created_files_.size();
  // Each counter starts at its list's size and is decremented before use, so every step finds its
  // own record. For steps file, replaced, file: created file 1 is deleted, backup 0 is renamed
  // back, then created file 0 is deleted.
  size_t dirs = output.created_dirs_.size();
  size_t replaced = output.replaced_.size();
  for (auto step = output.steps_.rbegin(); step != output.steps_.rend(); ++step) {
    switch (*step) {
      case ExtractOutput::Step::kFile:
        (void)fs.remove_file(output.created_files_[--files]);
        break;
      case ExtractOutput::Step::kDir:
        (void)fs.remove_dir(output.created_dirs_[--dirs]);  // fails unless empty
        break;
      case ExtractOutput::Step::kReplaced: {
        const ReplacedItem& item = output.replaced_[--replaced];
        // Whatever stands at the old name now is not this extraction's to destroy.
        auto back = fs.rename(item.backup, item.item_path, platform::RenameMode::NoReplace);
        if (!back) {
          log::error(kExtractOutputLogTarget, "Failed to restore {} from {}: {}", shown(item.item_path),
                     shown(item.backup), fo::system_error_text(back.error()));
        }
        break;
      }
    }
  }
  // Makes a second call, such as the one from the destructor, do nothing.
  output.clear();
}

}  // namespace nolvo::archive
