#pragma once
// The extension-to-media-type table (generated once from Debian's /etc/mime.types).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nolvo::lan_share {

// One row: an extension (lower case) and its media type, as pieces of kMediaTypeText. Offsets
// rather than pointers, so the table needs no relocation: nothing of it is written at start-up
// and its pages are read only by a lookup.
struct MediaTypeRow {
  uint32_t extension_offset;
  uint32_t media_type_offset;
  uint8_t extension_size;
  uint8_t media_type_size;
};

// Sorted by extension (byte order).
extern const MediaTypeRow kMediaTypes[];
extern const size_t kMediaTypeCount;
extern const char kMediaTypeText[];

inline std::string_view extension_of(const MediaTypeRow& row) {
  return {kMediaTypeText + row.extension_offset, row.extension_size};
}
inline std::string_view media_type_of(const MediaTypeRow& row) {
  return {kMediaTypeText + row.media_type_offset, row.media_type_size};
}

// The media type of the lower-case `extension`, if the table has it.
std::optional<std::string_view> lookup_media_type(std::string_view extension);

}  // namespace nolvo::lan_share
