#include "config/app_config.hpp"

#include <string_view>

namespace nolvo::config {
namespace {

WindowConfig window(std::string label, bool create, std::string url, std::string title, double min_w,
                    double min_h, bool decorations, bool transparent) {
  WindowConfig w;
  w.label = std::move(label);
  w.create = create;
  w.url = std::move(url);
  w.title = std::move(title);
  w.min_width = min_w;
  w.min_height = min_h;
  w.decorations = decorations;
  w.transparent = transparent;
  return w;
}

// A plain 32 x 32 icon in the main window's background colour with a lighter frame.
Icon default_icon() {
  Icon icon{32, 32, std::vector<uint8_t>(32 * 32 * 4)};
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      bool edge = x < 2 || y < 2 || x > 29 || y > 29;
      uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
      p[0] = edge ? 0x9a : 0x24;
      p[1] = edge ? 0x8c : 0x22;
      p[2] = edge ? 0xf0 : 0x27;
      p[3] = 0xff;
    }
  }
  return icon;
}

}  // namespace

const WindowConfig* AppConfiguration::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppConfiguration built_in_configuration() {
  AppConfiguration c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  std::string product = kProductName;
  c.windows = {
      window("main", true, "index.html", product, 500, 300, false, true),
      window("quick-view", false, "/quick-view", product + " | Quick View", 300, 200, true, false),
      window("print-view", false, "/print-view", product + " | Print", 300, 200, true, false),
  };
  c.data_directory = {DataDirectory::Form::OneFolder, kPortableDataFolder};
  return c;
}

AppContext build_app_context() { return AppContext{built_in_configuration(), default_icon()}; }

}  // namespace nolvo::config
