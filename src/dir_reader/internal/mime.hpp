#pragma once
// The media-type table of directory entries.

#include <string_view>

namespace nolvo::dir_reader {

// The media type of a lower-cased extension (without the dot); "application/octet-stream" for
// one that is not in the table, the empty one included. The text is static.
std::string_view mime_for_extension(std::string_view ext);

}  // namespace nolvo::dir_reader
