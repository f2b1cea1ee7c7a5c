/*
 * Pins the built-in configuration value by value, then checks parse_url on good and bad addresses.
 * A deliberate change to a built-in constant therefore needs a matching change here.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

namespace nolvo::config {
namespace {

TEST(AppConfiguration, IdentityAndPortableFolder) {
  AppConfiguration c = built_in_configuration();
  EXPECT_EQ(c.product_name, "Nolvo File Manager");
  EXPECT_EQ(c.version, "2.3.0");
  EXPECT_EQ(c.identifier, "com.nolvo-file-manager.app");
  // Holds only when the linked built_in_portable_data_folder returns a folder; a build with the
  // installed definition would have the form NotSet.
  EXPECT_EQ(c.data_directory.form, DataDirectory::Form::OneFolder);
  EXPECT_EQ(c.data_directory.folder, "./nolvo-file-manager-data");
  EXPECT_FALSE(c.with_global_api);
  EXPECT_FALSE(c.tray_icon_configured);
  EXPECT_TRUE(c.plugins.is_object() && c.plugins.empty());
}

TEST(AppConfiguration, WindowsInOrderWithTheirSettings) {
  AppConfiguration c = built_in_configuration();
  ASSERT_EQ(c.windows.size(), 3u);
  struct Expect {
    const char* label;
    bool create;
    const char* url;
    const char* title;
    double min_w, min_h;
    bool decorations, transparent, has_background;
  };
  // Only the settings in which the windows differ are listed; the loop below checks shared
  // defaults such as the 1280 by 720 size directly.
  const Expect expected[] = {
      {"main", true, "index.html", "Nolvo File Manager", 500, 300, false, true, true},
      {"quick-view", false, "/quick-view", "Nolvo File Manager | Quick View", 300, 200, true, false, false},
      {"print-view", false, "/print-view", "Nolvo File Manager | Print", 300, 200, true, false, false},
  };
  // Compares by position, so the order of the windows is part of what is tested.
  for (size_t i = 0; i < 3; ++i) {
    const WindowConfig& w = c.windows[i];
    const Expect& e = expected[i];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(w.label, e.label);
    // Compares addresses: the lookup must return the element inside `windows`, not an equal copy.
    EXPECT_EQ(c.window(e.label), &w);
    EXPECT_EQ(w.create, e.create);
    EXPECT_EQ(w.url, e.url);
    EXPECT_EQ(w.title, e.title);
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 720);
    EXPECT_EQ(w.min_width, e.min_w);
    EXPECT_EQ(w.min_height, e.min_h);
    // An optional counts as true when it holds a value, even 0, so this demands that all four are
    // unset.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_FALSE(w.visible);
    EXPECT_EQ(w.decorations, e.decorations);
    EXPECT_EQ(w.transparent, e.transparent);
    EXPECT_TRUE(w.shadow);
    EXPECT_EQ(w.background_color.has_value(), e.has_background);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.use_https_scheme);
    EXPECT_TRUE(w.general_autofill_enabled);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_FALSE(w.devtools.has_value());
    EXPECT_EQ(w.scroll_bar_style, "default");
  }
  // The same colour as the decimal 36, 34, 39, 255 in the configuration.
  EXPECT_EQ(*c.windows[0].background_color, (Rgba{0x24, 0x22, 0x27, 0xff}));
  EXPECT_EQ(c.window("settings"), nullptr);
}

TEST(AppConfiguration, SecurityBuildAndPackaging) {
  AppConfiguration c = built_in_configuration();
  EXPECT_FALSE(c.security.csp.has_value());
  EXPECT_FALSE(c.security.dev_csp.has_value());
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_EQ(c.security.asset_protocol_scope, (std::vector<std::string>{"**", "$APPDATA/**"}));
  EXPECT_EQ(c.security.pattern, InterfacePattern::kPlain);
  // The port comes from the address itself, in place of the default 80 for http.
  EXPECT_EQ(c.build.dev_url, (Url{"http", "localhost", 1420, "/"}));
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.packaging.icons.front(), "icons/32x32.png");
  EXPECT_EQ(c.packaging.icons.size(), 5u);
}

TEST(ParseUrl, Cases) {
  // No port and no path: the scheme supplies 443 and the path becomes "/".
  EXPECT_EQ(parse_url("https://example.org"), (Url{"https", "example.org", 443, "/"}));
  EXPECT_EQ(parse_url("http://127.0.0.1:8080/a/b"), (Url{"http", "127.0.0.1", 8080, "/a/b"}));
  // In order: empty text, no "://", empty scheme, empty host, empty port, a port above 65535, and
  // a port with a trailing letter.
  for (const char* bad : {"", "localhost:1420", "://x", "http://", "http://h:", "http://h:99999", "http://h:1x/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace nolvo::config
