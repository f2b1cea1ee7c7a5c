#pragma once
// A listing in a compact binary form for the interface's page: numbers in columns it can view
// without copying, every text in one UTF-8 block it decodes with one call, paths of entries
// directly in the folder given by their name only. The page rebuilds the same records as the
// listing's JSON text (ui/src/ipc/listing_frame.ts reads it).
//
// Layout, little-endian, the header's fields u32:
//   "NLVF", version (1), count, table count, head bytes, text bytes, string count, 0
//   f64 size[count], modified_time[count], accessed_time[count], created_time[count],
//       hard_link_count[count]
//   u32 flags[count], item_count[count], ext[count], mime[count]  (ext, mime: 0 for null, else
//       1 + an index into the table)
//   u32 lengths[string count]: each text's length in UTF-16 code units
//   the head: the listing's JSON text with no entries
//   the texts, UTF-8: the path prefix, the table, then per entry its name, its path when it is
//       not prefix + name, its link target when it has one
// Flags: 1 is_file, 2 is_dir, 4 is_symlink, 8 is_hidden, 16 has an item count, 32 path is
// prefix + name, 64 has a link target, 128 has a hard link count, bits 8-10 link type (0 none,
// else 1 + LinkType), bits 11-13 link status (0 none, else 1 + LinkStatus).

#include <cstdint>
#include <span>
#include <string>

#include "src/dir_reader/records.hpp"

namespace nolvo::dir_reader {

inline constexpr uint32_t kListingFrameVersion = 1;

// The frame of `head` with the entries entries[order[0]], entries[order[1]], ... in place of its
// own. Invalid UTF-8 in a text becomes U+FFFD as in the JSON text. Each index of `order` must be
// below entries.size().
std::string listing_frame(const ReadDirResult& head, std::span<const DirEntry> entries,
                          std::span<const uint32_t> order);

}  // namespace nolvo::dir_reader
