#pragma once
// Renaming partial video downloads: every "{stem}.mp4.part" entry of a folder becomes
// "{stem}.ts", or a free "{stem} (n).ts" beside a taken name.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "runtime/asio.hpp"

namespace nolvo::extensions {

// The waits of the renaming; tests shorten them.
struct PartFileTiming {
  std::chrono::milliseconds first_wait{500};   // before the folder is listed
  std::chrono::milliseconds retry_pause{500};  // between rename attempts
  int attempts = 10;

  static const PartFileTiming& standard();
};

// Renames the candidate entries of `directory` (not recursively; folders too) and answers how
// many were renamed. "Directory does not exist: {}" when nothing is there, "Failed to read
// directory: {}" when it cannot be listed. An entry whose every attempt fails keeps its name, is
// logged and not counted. Waits are timers: the calling task yields.
runtime::Task<Result<uint32_t>> rename_part_files_to_ts(std::string directory,
                                                        PartFileTiming timing = PartFileTiming::standard());

}  // namespace nolvo::extensions
