#pragma once
// Images held by id: made from RGBA pixels, encoded bytes or a file; used by the tray, menus and
// the clipboard manager.

#include "host/core/services/internal/resources.hpp"
#include "host/core/services/service.hpp"
#include "imaging/rgba_image.hpp"

namespace nolvo::host::services {

struct ImageResource final : Resource {
  imaging::RgbaImage image;
};

// The bytes of a binary argument: a base64 string or an array of byte values.
Result<std::string> bytes_arg(const Args& args, std::string_view key);

// Decodes an encoded picture (PNG, JPEG, GIF, WebP, BMP, ICO, TIFF) under the decoder limits.
Result<imaging::RgbaImage> decode_picture(std::string_view bytes, std::string_view extension);

// The image named by the member `key`: a resource id.
Result<std::shared_ptr<ImageResource>> image_arg(const Call& call, const Args& args, std::string_view key);

}  // namespace nolvo::host::services
