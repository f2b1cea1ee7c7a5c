#pragma once
// The managed extension folders: work-folder names beside a target, removal with a rename-aside
// fallback for locked folders, recursive copies and the swap of a complete new version into
// place. Plain functions on paths; all file work goes through platform::fs().

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::extensions {

// Pauses and retry counts of the removal fallback; tests shorten them.
struct FsOpsTiming {
  std::chrono::milliseconds retry_pause{1000};  // between the 5 deletion retries
  int retry_attempts = 5;
  std::chrono::milliseconds trash_pause{2000};  // between the background deletion attempts
  int trash_attempts = 30;
  // Runs `job` on a detached thread; nullptr: a plain detached std::thread.
  std::function<void(std::function<void()> job)> start_detached;

  static const FsOpsTiming& standard();
};

// "{parent}/.{name}.{label}.{ms}" beside `target` (name: its final component, else
// `default_name`); fails with `missing_parent` when `target` has no parent.
Result<std::string> managed_sibling_path(std::string_view target, std::string_view label,
                                         std::string_view default_name, std::string_view missing_parent);

// Deletes the folder with everything in it; nothing there is success. A folder that resists is
// renamed to ".trash.{name}.{ms}" and deleted by a background thread; one that cannot be renamed
// either gets `retry_attempts` more deletions before it fails.
Result<void> remove_dir_with_fallback(std::string_view path, const FsOpsTiming& timing = FsOpsTiming::standard());

// Body of the background thread: up to `trash_attempts` rounds of a pause and a deletion.
void run_background_trash_cleanup(const std::string& trash_path, const FsOpsTiming& timing);

// Copies the tree of `source` into `destination` (created when missing), following links. A
// link loop and a destination inside the source are refused; what was copied before a failure
// stays.
Result<void> copy_directory_recursive(std::string_view source, std::string_view destination);

// Puts the complete folder `staged` in the place of `target`: the previous version (if any) is
// kept as a backup until the swap has succeeded and restored when it fails; its "bin" folder is
// carried into a new version that has none.
Result<void> replace_managed_directory(std::string_view staged, std::string_view target,
                                       const FsOpsTiming& timing = FsOpsTiming::standard());

// The same swap for a helper-program folder: its own texts ("binary"), nothing carried over.
Result<void> replace_binary_directory(std::string_view staged, std::string_view target,
                                      const FsOpsTiming& timing = FsOpsTiming::standard());

// ".{pid}.{n}", unique in this process, for work names that may be made in the same millisecond.
std::string work_suffix();

// Deletes the ".trash." folders directly inside `folder`, once each; reports nothing.
void clean_leftover_trash_dirs(std::string_view folder);

}  // namespace nolvo::extensions
