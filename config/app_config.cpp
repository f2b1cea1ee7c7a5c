/*
 * Assembles the constant configuration in one pass: identity, three windows, asset scope, data
 * folder, build addresses and icons. Two helpers fill in the windows, leaving the remaining
 * settings at the header's defaults, and parse_url takes the development address apart.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <stdexcept>

namespace nolvo::config {
namespace {

constexpr const char* kDevUrl = "http://localhost:1420/";

// The one window with `create` set. `visible` keeps its default of false, so it is made hidden and
// something has to show it later.
WindowConfig main_window(const std::string& product) {
  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = product;
  w.min_width = 500;
  w.min_height = 300;
  w.decorations = false;
  w.transparent = true;
  w.background_color = Rgba{36, 34, 39, 255};
  return w;
}

// `create` stays false, so these windows are described here but not made at start-up.
WindowConfig auxiliary_window(std::string label, std::string url, std::string title) {
  WindowConfig w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.title = std::move(title);
  w.min_width = 300;
  w.min_height = 200;
  return w;
}

}  // namespace

// The pointer leads into `windows` and is invalid once that vector changes or the configuration is
// moved or destroyed. With duplicate labels the first wins.
const WindowConfig* AppConfiguration::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::optional<Url> parse_url(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  // Without a slash, `slash` is npos and the authority is all of `rest`.
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), url.port);
    // The whole port must be digits that fit 16 bits: "99999" overflows and "1x" stops early, and
    // both are refused.
    if (ec != std::errc() || end != port.data() + port.size() || port.empty()) return std::nullopt;
    authority = authority.substr(0, colon);
  } else if (url.scheme == "http") {
    url.port = 80;
  } else if (url.scheme == "https") {
    url.port = 443;
  }
  if (authority.empty()) return std::nullopt;
  url.host = std::string(authority);
  return url;
}

AppConfiguration built_in_configuration() {
  AppConfiguration c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;

  std::string product = kProductName;
  c.windows = {
      main_window(product),
      auxiliary_window("quick-view", "/quick-view", product + " | Quick View"),
      auxiliary_window("print-view", "/print-view", product + " | Print"),
  };

  c.security.asset_protocol_scope = {"**", "$APPDATA/**"};
  // With no folder, as in an installed build, the form stays NotSet.
  if (std::optional<std::string_view> folder = built_in_portable_data_folder()) {
    c.data_directory = {DataDirectory::Form::OneFolder, std::string(*folder)};
  }

  auto dev_url = parse_url(kDevUrl);
  if (!dev_url) throw std::runtime_error("the development address does not parse");
  c.build.dev_url = std::move(*dev_url);
  c.build.frontend_dist = "../dist";

  c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  return c;
}

}  // namespace nolvo::config
