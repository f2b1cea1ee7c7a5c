#pragma once
// The window-state file (".window-state.json" in the application's data folder): the saved frame
// of each window, by label. Only the tracked properties are saved or restored, and never for a
// window on the deny list.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace nolvo::host::gtk {

struct WindowStateSettings {
  std::vector<std::string> tracked;  // "size", "position", "maximized", "decorations", "fullscreen"
  std::vector<std::string> denylist;
  std::vector<std::string> skip_initial_restore;
  std::string file = ".window-state.json";

  bool tracks(std::string_view property) const;
  bool denied(std::string_view label) const;
  bool skips_initial_restore(std::string_view label) const;
};

// The settings the program registered for the window-state service.
WindowStateSettings parse_window_state_settings(const OrderedJson& settings);

struct SavedWindow {
  std::optional<int> width, height, x, y;
  std::optional<bool> maximized, decorations, fullscreen;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

class WindowStateFile {
 public:
  WindowStateFile(WindowStateSettings settings, std::string path);

  // Reads the file; a missing or unreadable file is an empty state.
  void load();
  // Writes the file whole (through a temporary file and a rename).
  Result<void> save() const;

  // The saved state of `label`, limited to the tracked properties; nothing for a denied label.
  std::optional<SavedWindow> get(std::string_view label) const;
  // Records the tracked properties of `window` for `label`; ignored for a denied label.
  void put(std::string_view label, const SavedWindow& window);

  const WindowStateSettings& settings() const { return settings_; }
  const std::string& path() const { return path_; }

 private:
  WindowStateSettings settings_;
  std::string path_;
  std::map<std::string, SavedWindow, std::less<>> windows_;
};

}  // namespace nolvo::host::gtk
