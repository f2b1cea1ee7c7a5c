#pragma once
// Packs selected files and folders into one new ZIP archive.
//
// Every entry is deflated at level 6, carries one MS-DOS time (the start of writing, in UTC) and
// is written in the plain form: an entry whose data or deflated data reaches 4,294,967,295 bytes
// is refused, since ZIP64 is off. All entries are planned
// and checked before the archive file exists; on any failure, cancellation included, the partial
// archive is deleted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/archive/internal/zip_writer.hpp"

namespace nolvo::archive {

// Failure text of work stopped by its cancel flag.
inline constexpr std::string_view kJobCancelled = "__ARCHIVE_JOB_CANCELLED__";
// The error of work stopped by its cancel flag (kind kCancelled).
inline Error job_cancelled() { return Error{std::string(kJobCancelled), ErrorKind::kCancelled}; }
// Failure text when the destination lies inside a selected folder.
inline constexpr std::string_view kDestinationInsideSelectedFolder =
    "__ARCHIVE_DESTINATION_INSIDE_SELECTED_FOLDER__";

struct CompressRequest {
  std::vector<std::string> source_paths;  // in request order
  std::string destination_zip_path;       // already made unique by the caller
};

// Called before each entry is written with its percent (0..100) and name.
using CompressProgress = std::function<void(uint32_t percent, std::string_view detail)>;

// One planned entry: the item to read and its name inside the archive ('/' separated).
struct ZipEntryPlan {
  std::string source;
  std::string name;
};

// Checks the sources and the destination, plans the entries and writes the archive. Without a
// progress callback nothing is reported; with a null `cancel` nothing can cancel the work.
Result<void> compress_to_zip(const CompressRequest& request, const CompressProgress& progress,
                             const std::atomic<bool>* cancel);

// Plans every entry of the canonical sources, in order; fails on a duplicate name.
Result<std::vector<ZipEntryPlan>> collect_zip_entries(const std::vector<std::string>& sources);

// Writes `entries` to `destination`. `created` is set once the archive file exists. An entry
// whose data or compressed data reaches `size_limit` bytes is refused (tests lower the limit).
Result<void> write_zip_entries(const std::string& destination, const std::vector<ZipEntryPlan>& entries,
                               uint32_t total, bool& created, const CompressProgress& progress,
                               const std::atomic<bool>* cancel, uint64_t size_limit = kZip32Limit);

}  // namespace nolvo::archive
