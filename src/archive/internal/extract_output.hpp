#pragma once
// What one extraction writes: output folders and file paths inside the destination, existing
// items settled by the per-path choices (replace with a backup, skip, keep both), and the record
// of everything created or moved aside, committed at the end or rolled back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "src/file_operations/resolution.hpp"

namespace nolvo::archive {

// Replaced items wait under their name plus this suffix until the extraction has succeeded.
inline constexpr std::string_view kReplacedSuffix = ".nvx-replaced";
inline constexpr std::string_view kExtractOutputLogTarget = "nolvo_file_manager_lib::archive::extract_output";
inline constexpr std::string_view kUnsafeOutputPath = "Zip extraction blocked due to unsafe output path";

struct ReplacedItem {
  std::string item_path;  // where the existing item stood
  std::string backup;     // where it waits now
};

// The record of one extraction. Discarding it uncommitted rolls everything back; a committed
// (remove_replaced_backups) or rolled-back record is empty. Not copyable; a moved-from record is
// empty.
class ExtractOutput {
 public:
  ExtractOutput() = default;
  ~ExtractOutput();
  ExtractOutput(ExtractOutput&& other) noexcept;
  ExtractOutput& operator=(ExtractOutput&& other) noexcept;  // rolls back what this one held
  ExtractOutput(const ExtractOutput&) = delete;
  ExtractOutput& operator=(const ExtractOutput&) = delete;

  // Files this extraction created, in creation order. The extraction records each file right
  // after creating it.
  void add_created_file(std::string path);
  // The created file `from` was renamed to `to` (the temporary file of an entry given its name).
  void rename_created_file(std::string_view from, std::string to);
  // Drops the record of the created file `path`, which the caller removes or records again.
  void forget_created_file(std::string_view path);
  // Folders it created, parents before children (recorded by create_dirs_tracked).
  void add_created_dir(std::string path);
  void add_replaced(ReplacedItem item);

  const std::vector<std::string>& created_files() const { return created_files_; }
  const std::vector<std::string>& created_dirs() const { return created_dirs_; }
  const std::vector<ReplacedItem>& replaced() const { return replaced_; }

  bool empty() const { return created_files_.empty() && created_dirs_.empty() && replaced_.empty(); }
  // Forgets everything without touching the disk.
  void clear();

 private:
  std::vector<std::string> created_files_;
  std::vector<std::string> created_dirs_;
  std::vector<ReplacedItem> replaced_;
  // The kind of every step in the order taken, so the roll-back can undo them newest first.
  enum class Step : uint8_t { kFile, kDir, kReplaced };
  std::vector<Step> steps_;

  friend void rollback_extract_output(ExtractOutput& output);
};

struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Relative archive folder (components joined by '/', normalised) -> its output folder, or none
// when the folder and all below it are skipped.
using DirMemo = std::unordered_map<std::string, std::optional<std::string>, PathHash, std::equal_to<>>;

// One per extraction, read-only apart from the memo.
struct ExtractContext {
  std::string archive_path;
  std::string destination;            // as the extraction received it
  std::string canonical_destination;  // link-resolved and absolute, taken after creating it
  DirMemo dir_memo;
  // Output folders this extraction made: a name in one exists only when handed out before, so
  // the first file of each name needs no look-up.
  std::unordered_set<std::string> fresh_dirs;
  std::unordered_set<std::string> handed_out;  // file paths given out in fresh folders
  // Per-path choices, borrowed from the caller; none: any existing item in the way fails.
  const file_operations::PathResolutionMap* resolutions = nullptr;
};

// An output path, or none when the entry is skipped (no failure).
using PreparedPath = std::optional<std::string>;

// Creates `path` and its missing parents, recording each folder made. An existing folder (also
// through a link) is fine. Fails with "Failed to create directory: {}".
Result<void> create_dirs_tracked(ExtractOutput& output, std::string_view path);

// The output folder of the relative archive folder `relative_dir`, created when missing and
// checked to lie inside the canonical destination; asked once per folder (memoised). The empty
// path answers the destination.
Result<PreparedPath> prepare_extract_output_path(ExtractContext& context, std::string_view relative_dir,
                                                 ExtractOutput& output);

// The path to create for the relative archive file `relative_file` (its folder prepared as
// above); an existing item there is settled by resolve_existing_extract_target.
Result<PreparedPath> prepare_extract_file_path(ExtractContext& context, std::string_view relative_file,
                                               ExtractOutput& output);

// Settles an existing item at `candidate`: fails with "__ARCHIVE_OUTPUT_ALREADY_EXISTS__" without
// resolutions; skip answers none; keep both answers the first free "name (n).ext"; replace moves
// the item aside to "{name}.nvx-replaced" (made free) and answers `candidate`.
Result<PreparedPath> resolve_existing_extract_target(const ExtractContext& context, std::string_view candidate,
                                                     ExtractOutput& output);

// The commit: deletes every backup for good (a failure is logged as a warning) and forgets the
// record, so nothing is rolled back.
void remove_replaced_backups(ExtractOutput output);

// The undo, newest step first: deletes each created file, removes each created folder when it is
// empty, renames each backup back (never over an item that stands there now; a failure is logged
// as an error and the rest goes on). Failures to delete are ignored. Leaves `output` empty.
void rollback_extract_output(ExtractOutput& output);

}  // namespace nolvo::archive
