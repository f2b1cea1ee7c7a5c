#pragma once
// The extension-to-media-type table (generated once from Debian's /etc/mime.types).

#include <cstddef>
#include <optional>
#include <string_view>

namespace nolvo::lan_share {

struct MediaTypeRow {
  std::string_view extension;  // lower case
  std::string_view media_type;
};

// Sorted by extension (byte order). Constant-initialised: no code fills it at start-up.
extern const MediaTypeRow kMediaTypes[];
extern const size_t kMediaTypeCount;

// The media type of the lower-case `extension`, if the table has it.
std::optional<std::string_view> lookup_media_type(std::string_view extension);

}  // namespace nolvo::lan_share
