/*
 * Finds a media type by binary search in the sorted extension table, comparing bytes, so the key
 * must already be lower case.
 */
#include "src/lan_share/internal/media_types.hpp"

#include <algorithm>

namespace nolvo::lan_share {

std::optional<std::string_view> lookup_media_type(std::string_view extension) {
  const MediaTypeRow* end = kMediaTypes + kMediaTypeCount;
  const MediaTypeRow* it = std::lower_bound(
      kMediaTypes, end, extension, [](const MediaTypeRow& row, std::string_view key) { return extension_of(row) < key; });
  // The search stops at the first row not below the key, which may be a different extension or the
  // table's end.
  if (it == end || extension_of(*it) != extension) return std::nullopt;
  return media_type_of(*it);
}

}  // namespace nolvo::lan_share
