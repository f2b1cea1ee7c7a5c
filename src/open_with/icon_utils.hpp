#pragma once
// The shell's pictures as data URLs: GDI bitmaps, icon locations ("file,index" or an image
// file), icons of program files and PNG files. Every failure answers nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/icon_resources.hpp"

namespace nolvo::open_with {

// Image files are read whole; the callers only pass icon and logo files, and anything larger
// than this is refused rather than read.
inline constexpr size_t kMaxImageFileBytes = 32u << 20;

// A PNG of the bitmap (1 to 256 pixels each way; rows top-down whatever the bitmap's order). A
// bitmap whose alpha bytes are all 0 carries no alpha and becomes opaque.
std::optional<std::string> bitmap_to_png_data_url(const platform::GdiBitmap& bitmap);

// `location` is "file", "file,index" (a signed 32-bit index, blanks allowed around the parts) or
// an image file. Only without a valid index is an existing image file of a known extension
// passed on unchanged; otherwise the file's icon at the index is converted.
std::optional<std::string> icon_location_to_data_url(std::string_view location, platform::IconResources& icons);

// The icon at `index` of `path`, read as 32 x 32 pixels, alpha as read.
std::optional<std::string> icon_file_to_png_data_url(std::string_view path, int32_t index,
                                                     platform::IconResources& icons);

// The file's bytes as a PNG data URL when they begin with the PNG signature, whatever the name.
std::optional<std::string> image_file_to_data_url(std::string_view path);

// The MIME type of an image file by its extension (ASCII lower-cased, without the dot).
std::optional<std::string_view> image_mime_type(std::string_view extension);

}  // namespace nolvo::open_with
