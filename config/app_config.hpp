#pragma once
// The built-in application configuration: identity, windows and the portable data folder.
// Constant data; start-up may rewrite only the identifier and the data folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nolvo::config {

inline constexpr const char* kProductName = "Nolvo File Manager";
inline constexpr const char* kVersion = "2.3.0";
inline constexpr const char* kIdentifier = "com.nolvo-file-manager.app";
inline constexpr const char* kPortableDataFolder = "./nolvo-file-manager-data";

struct WindowConfig {
  std::string label;
  bool create = false;  // made at start-up
  std::string url;
  std::string title;
  double width = 1280;
  double height = 720;
  double min_width = 0;
  double min_height = 0;
  bool visible = false;
  bool decorations = true;
  bool transparent = false;
};

// The data-directory setting: not set, one folder for every application folder (the portable
// form), or separate folders per kind (never built in; kept so readers handle every form).
struct DataDirectory {
  enum class Form { NotSet, OneFolder, PerKind };
  Form form = Form::NotSet;
  std::string folder;  // the one folder, for Form::OneFolder
};

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  DataDirectory data_directory;

  // The entry whose label is `label`, nullptr when none.
  const WindowConfig* window(std::string_view label) const;
};

// The built-in configuration.
AppConfiguration built_in_configuration();

// What start-up hands to the shell: the configuration and the default window icon.
struct AppContext {
  AppConfiguration config;
  Icon default_icon;
};

// Builds the application context. The same every time.
AppContext build_app_context();

}  // namespace nolvo::config
