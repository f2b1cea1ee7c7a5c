#pragma once
// Extracts a ZIP archive into a folder, all or nothing: entries are listed with the safe-name
// rules, existing items are refused up front or settled by the per-path choices, every entry is
// streamed through one 256 KiB buffer per thread into a hidden temporary file beside its output
// and renamed into place when complete (a crash leaves whole files and temporary ones), and a
// failure or a cancel rolls back what was written. Entry data is decoded on a few threads; outputs are made and progress is reported on
// the calling thread in archive order.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/archive/jobs.hpp"
#include "src/archive/zip_entries.hpp"
#include "src/file_operations/resolution.hpp"

namespace nolvo::archive {

// Size of the copy buffer; the cancel flag is tested before each read of this many bytes.
inline constexpr size_t kCopyChunkSize = 262144;

// Reads up to `buffer.size()` bytes into `buffer`; 0 at the end of the data.
using CopyReader = std::function<Result<size_t>(std::span<char> buffer)>;
// Writes all of `bytes`.
using CopyWriter = std::function<Result<void>(std::string_view bytes)>;

// Copies everything `read` yields to `write` in chunks of kCopyChunkSize. Fails with
// "__ARCHIVE_JOB_CANCELLED__" when `cancel` is set before a read, "Failed to read data: {}" or
// "Failed to write data: {}". A null `cancel` never cancels.
Result<void> copy_with_cancellation(const CopyReader& read, const CopyWriter& write, const std::atomic<bool>* cancel);

struct ExtractOptions {
  std::optional<std::string> password;
  std::optional<std::string> encoding;  // label for names that are not UTF-8
  // Per-path choices; none: any existing item in the way fails the extraction before anything
  // is written.
  std::optional<file_operations::PathResolutionMap> resolutions;
  // Progress and cancellation; null outside a job. Borrowed for the call.
  const ArchiveJobContext* context = nullptr;
  bool strip_single_root = false;  // drop the one top-level folder all entries share
  // Threads that decode and write entry data beside the calling one; none: from the usable CPUs
  // (entry_writer_threads). 0 writes everything on the calling thread. Either way the outcome,
  // the progress and the roll-back are those of writing the entries one after the other.
  std::optional<size_t> writer_threads;
};

// Writes the entries of the archive at `archive_path` into `destination` (created with its
// missing parents). On failure, cancellation included, everything created is removed and every
// replaced item is back, as far as the file system allows; the failure text is returned.
Result<void> extract_zip_archive(std::string_view archive_path, std::string_view destination,
                                 const ExtractOptions& options);

// One existing item that an entry (or one of its leading folders) would meet.
struct ExtractConflict {
  std::optional<uint64_t> size;  // the entry's size for a file, none for a folder
  std::string relative_path;     // as in SafeZipEntry
  bool is_dir = false;           // the archive item at this path is a folder
};

// The clashes of extracting `entries` into `destination`, each path once, in the order found.
// Folders over existing folders merge and are looked into; nothing below a clash is listed.
std::vector<ExtractConflict> collect_extract_conflicts(std::span<const SafeZipEntry> entries,
                                                       std::string_view destination);

}  // namespace nolvo::archive
