#include "config/default_icon.hpp"

#include <png.h>

#include <string>

#include "base/log.hpp"
#include "config/embedded_assets.hpp"

namespace nolvo::config {

// Generated from config/icons/.
EmbeddedAssetTable embedded_icons();

namespace {

constexpr std::string_view kTarget = "nolvo_file_manager_lib::app_context";
constexpr std::string_view kIconKey = "/32x32.png";  // the system's large-icon size
// Bounds a damaged header so that it cannot ask for a huge buffer.
constexpr uint32_t kMaxSide = 1024;

}  // namespace

Result<Icon> decode_png_rgba(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(message);
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return fail("unexpected icon size " + std::to_string(image.width) + "x" + std::to_string(image.height));
  }
  image.format = PNG_FORMAT_RGBA;
  Icon icon{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(message);
  }
  return icon;
}

std::optional<Icon> load_default_icon() {
  std::optional<std::string> png = embedded_icons().get(kIconKey);
  Result<Icon> icon = png ? decode_png_rgba(*png) : fail("no icon " + std::string(kIconKey));
  if (!icon) {
    log::warn(kTarget, "failed to load the default window icon from the application icon resource: {}",
              icon.error().message);
    return std::nullopt;
  }
  return std::move(*icon);
}

}  // namespace nolvo::config
