/*
 * Renames the matching entries of one folder in a coroutine: it waits, lists the folder, then
 * takes the names one at a time, each with its own target and its own retries. The listing is
 * complete before the first rename, so the new names cannot disturb it. A folder that is missing
 * or cannot be listed ends the task with an error, while an entry that cannot be renamed is logged
 * and the rest go on.
 */
#include "src/extensions/misc.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "runtime/runtime.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::extensions {
namespace {

constexpr std::string_view kMiscLogTarget = "nolvo_file_manager_lib::extensions::misc";
constexpr std::string_view kPartSuffix = ".mp4.part";

// The match is case-sensitive, and a bare ".mp4.part" passes: its stem is empty and its target is
// ".ts".
bool is_candidate(std::string_view name) {
  return name.size() >= kPartSuffix.size() && name.ends_with(kPartSuffix) && unicode::is_valid_utf8(name);
}

}  // namespace

const PartFileTiming& PartFileTiming::standard() {
  static const PartFileTiming timing;
  return timing;
}

runtime::Task<Result<uint32_t>> rename_part_files_to_ts(std::string directory, PartFileTiming timing) {
  log::info(kMiscLogTarget, "rename_part_files_to_ts called for directory: {}", directory);
  platform::FileSystem& fs = platform::fs();
  // A plain file passes this test too; it is refused below, when listing it fails.
  if (!fs.metadata(directory, platform::Follow::kYes)) {
    co_return fail(fmt::format("Directory does not exist: {}", directory), ErrorKind::kNotFound);
  }
  co_await runtime::sleep_for(timing.first_wait);
  std::vector<std::string> names;
  auto listed = fs.list_dir(directory, [&](std::string_view name) {
    if (is_candidate(name)) names.emplace_back(name);
  });
  if (!listed) co_return fail(platform::to_error(listed.error(), "Failed to read directory"));

  uint32_t renamed = 0;
  for (const std::string& name : names) {
    const std::string source = file_operations::join_name(directory, name);
    const std::string stem = name.substr(0, name.size() - kPartSuffix.size());
    const std::string wanted = file_operations::join_name(directory, stem + ".ts");
    const std::string target = file_operations::next_available_path(wanted, 1, stem, "ts", false, 0);
    log::info(kMiscLogTarget, "Renaming {} to {}", source, target);
    for (int attempt = 1; attempt <= timing.attempts; ++attempt) {
      // NoReplace turns a target that appeared after the free name was chosen into a failed
      // attempt instead of an overwrite.
      auto moved = fs.rename(source, target, platform::RenameMode::NoReplace);
      if (moved) {
        log::info(kMiscLogTarget, "Successfully renamed to .ts");
        ++renamed;
        break;
      }
      // Tested before the pause so that no wait follows the last failure: 10 attempts have 9
      // pauses, 4.5 seconds at the standard 500 ms.
      if (attempt == timing.attempts) {
        log::warn(kMiscLogTarget, "Failed to rename {} after {} attempts: {}", source, timing.attempts,
                  moved.error().to_string());
        break;
      }
      log::info(kMiscLogTarget, "Rename attempt {} failed, retrying in {}ms...", attempt, timing.retry_pause.count());
      co_await runtime::sleep_for(timing.retry_pause);
    }
  }
  log::info(kMiscLogTarget, "rename_part_files_to_ts completed, renamed {} files", renamed);
  co_return renamed;
}

}  // namespace nolvo::extensions
