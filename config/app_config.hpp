#pragma once
// The built-in application configuration: identity, windows, web-view security, the portable
// data folder, build and packaging settings. Constant data; start-up may rewrite only the
// identifier and the data folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace nolvo::config {

inline constexpr const char* kProductName = "Nolvo File Manager";
inline constexpr const char* kVersion = "2.3.0";
inline constexpr const char* kIdentifier = "com.nolvo-file-manager.app";
inline constexpr const char* kPortableDataFolder = "./nolvo-file-manager-data";

// The built-in portable data folder: kPortableDataFolder, nothing in an installed build. Defined
// alone in data_folder.cpp, so an installed host links its own definition in its place.
std::optional<std::string_view> built_in_portable_data_folder();

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The shell's window description. Optional settings left empty are "not set".
struct WindowConfig {
  std::string label;
  bool create = false;  // made at start-up
  std::string url;      // page inside the embedded interface
  std::string title;
  double width = 1280;  // logical pixels
  double height = 720;
  double min_width = 0;
  double min_height = 0;
  std::optional<double> max_width, max_height, x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true;
  bool visible = false;  // shown when created
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  std::optional<Rgba> background_color;
  bool drag_drop_enabled = true;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  bool general_autofill_enabled = true;
  bool javascript_disabled = false, incognito = false, browser_extensions_enabled = false;
  std::optional<bool> devtools;
  std::optional<std::string> theme;
  std::string scroll_bar_style = "default";
  std::optional<std::string> user_agent, additional_browser_args, proxy_url, data_directory, window_classname, parent;
  std::optional<bool> prevent_overflow, background_throttling;
  bool no_redirection_bitmap = false;

  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

enum class InterfacePattern { kPlain, kIsolation };

struct SecuritySettings {
  std::optional<std::string> csp, dev_csp;
  std::optional<OrderedJson> headers;
  std::vector<std::string> capabilities;
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;  // glob patterns; "$APPDATA" is the app data folder
  InterfacePattern pattern = InterfacePattern::kPlain;
  bool freeze_prototype = false;

  friend bool operator==(const SecuritySettings&, const SecuritySettings&) = default;
};

// A URL taken apart; only what the development address needs.
struct Url {
  std::string scheme, host;
  uint16_t port = 0;
  std::string path;
  friend bool operator==(const Url&, const Url&) = default;
};

// Nothing when `text` is not "scheme://host[:port][/path]".
std::optional<Url> parse_url(std::string_view text);

struct BuildSettings {
  Url dev_url;               // the development front end
  std::string frontend_dist;  // the built interface folder that becomes the asset table
  friend bool operator==(const BuildSettings&, const BuildSettings&) = default;
};

struct PackagingSettings {
  std::vector<std::string> icons;
  friend bool operator==(const PackagingSettings&, const PackagingSettings&) = default;
};

// The data-directory setting: not set, one folder for every application folder (the portable
// form), or separate folders per kind (never built in; kept so readers handle every form).
struct DataDirectory {
  enum class Form { NotSet, OneFolder, PerKind };
  Form form = Form::NotSet;
  std::string folder;  // the one folder, for Form::OneFolder
  friend bool operator==(const DataDirectory&, const DataDirectory&) = default;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  bool with_global_api = false;  // the interface's global API object is not injected
  bool tray_icon_configured = false;
  DataDirectory data_directory;  // the portable data folder
  BuildSettings build;
  PackagingSettings packaging;
  OrderedJson plugins = OrderedJson::object();  // per-service settings

  // The entry whose label is `label`, nullptr when none.
  const WindowConfig* window(std::string_view label) const;

  friend bool operator==(const AppConfiguration&, const AppConfiguration&) = default;
};

// The built-in configuration. Throws std::runtime_error only if a built-in constant does not
// parse, which start-up treats as a failed context.
AppConfiguration built_in_configuration();

}  // namespace nolvo::config
