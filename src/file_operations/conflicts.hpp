#pragma once
// Which items of a planned transfer would meet an existing item at the destination, for the
// interface's conflict dialog. Folders present on both sides merge and are looked into; every
// other clash is one record. The archive extraction builds the same record per entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::file_operations {

// Paths hold the bytes as given or joined; to_json makes them valid UTF-8 (U+FFFD).
struct TransferConflict {
  std::string source_path;
  std::string source_name;  // empty when the path has no final name
  bool source_is_dir = false;  // a real folder, not a link
  std::optional<uint64_t> source_size;
  std::optional<uint64_t> source_modified_ms;  // null when unknown or before 1970
  std::string destination_path;
  bool destination_is_dir = false;
  std::optional<uint64_t> destination_size;
  std::optional<uint64_t> destination_modified_ms;
  std::string relative_path;  // below the destination folder, '/' between components
  bool replace_removes_source = false;  // the source lies at or inside the destination item
};

// The eleven keys in the order above.
void to_json(OrderedJson& j, const TransferConflict& c);

// The clashes of placing each of `source_paths` into the folder `destination`, in the order
// found. Empty when `destination` is not a folder (links followed). Never fails: unreadable
// items leave fields null or branches empty.
std::vector<TransferConflict> find_conflicts_job(const std::vector<std::string>& source_paths,
                                                 std::string_view destination);

// Appends the clashes of placing `source` at `destination_item` to `out`; `relative_path` is
// where `destination_item` lies below the destination folder.
void find_conflicts(std::string_view source, std::string_view destination_item, std::string_view relative_path,
                    std::vector<TransferConflict>& out);

// The record for an archive entry (`entry_path` inside `archive_path`) that would be written to
// the existing `output_path`. `replace_removes_source` tells that replacing the output would
// delete the archive itself.
TransferConflict archive_entry_conflict(std::string_view archive_path, std::string_view entry_path, bool entry_is_dir,
                                        std::optional<uint64_t> entry_size, std::string_view output_path);

}  // namespace nolvo::file_operations
