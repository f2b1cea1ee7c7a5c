#pragma once
// Safe listing of a ZIP archive's entries: names decoded (with a caller-chosen legacy encoding or
// by the reader's enclosed-name rule), unsafe names refused, and an optional single top-level
// folder removed. Extraction and the conflict check list entries this way.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/path_policy.hpp"
#include "src/archive/internal/zip_reader.hpp"

namespace nolvo::archive {

// One listed entry, in central-directory order.
struct SafeZipEntry {
  std::string relative_path;  // one or more ordinary name components joined with '/'
  uint64_t size = 0;          // uncompressed size as recorded
  uint64_t index = 0;         // position in the central directory; open the entry by it
  bool is_dir = false;        // the stored name ends with a separator (see list_safe_zip_entries)
};

// Opens `path`. Fails with "Failed to open zip file: {}" (I/O error) or
// "Failed to read zip archive: {}" (the reader's text).
Result<ZipArchive> open_zip_archive(const std::string& path);

// Lists the entries of `archive`. With `encoding` every stored name is decoded by
// decode_zip_entry_name and must not hold a prefix, root or ".."; without it the reader's
// enclosed name is used. One unsafe or unreadable entry fails the whole listing with
// "Failed to read zip entry: {}", "Zip contains unsafe path entry" or a decoding failure.
// With `strip_single_root` the single top-level folder is removed from every path; entries
// whose path becomes empty are left out. Names follow the Windows rules ('/' and '\' separate),
// except that under the POSIX `policy` '\' is an ordinary character in entries made on Unix.
Result<std::vector<SafeZipEntry>> list_safe_zip_entries(const ZipArchive& archive,
                                                        const std::optional<std::string>& encoding,
                                                        bool strip_single_root,
                                                        platform::PathPolicy policy = platform::kNativePathPolicy);

// Decodes stored name bytes with the encoding `label` (a byte-order mark overrides it), then
// removes leading separators ('/' and, unless `backslash` is NameChar, '\') and leading "./"
// pairs. Fails with "Zip entry name contains null bytes", "Unknown encoding: {label}" or
// "Zip entry with empty path".
Result<std::string> decode_zip_entry_name(std::string_view bytes, std::string_view label,
                                          Backslash backslash = Backslash::kSeparator);

// The name of the single top-level folder that all `items` (path, is-folder) share, when some
// item lies below it; none when a file sits at the top level or the roots differ. '/' separates
// components, and '\' too unless `backslash` is NameChar.
std::optional<std::string> single_root_folder(std::span<const std::pair<std::string, bool>> items,
                                              Backslash backslash = Backslash::kSeparator);

}  // namespace nolvo::archive
