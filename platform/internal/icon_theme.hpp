#pragma once
// Our own freedesktop icon-theme lookup (no GTK): PNG icons by name and pixel size from the
// configured theme, the themes it inherits and hicolor.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nolvo::platform {

// The folders that hold icon themes: $XDG_DATA_HOME/icons, then "icons" in each folder of
// $XDG_DATA_DIRS (/usr/local/share:/usr/share when unset).
std::vector<std::string> icon_search_roots();

// `gtk-icon-theme-name` of [Settings] in $XDG_CONFIG_HOME/gtk-3.0/settings.ini, else "Adwaita".
std::string configured_icon_theme();

class IconThemeLookup {
 public:
  // Reads the index.theme of `theme` and of every theme it inherits (depth first, at most 32
  // themes), hicolor last, from the first root that has each. Missing themes are skipped.
  IconThemeLookup(std::vector<std::string> roots, std::string theme);

  // The PNG file of the first of `names` that a theme holds, theme by theme in the order above:
  // the smallest pixel size at least `size`, else the largest. Names ending in "-symbolic" are
  // skipped (those icons are recoloured masks). Nothing when no theme holds any.
  std::optional<std::string> find_png(std::span<const std::string> names, uint32_t size) const;

  // Names of the themes read, in lookup order.
  std::vector<std::string> chain() const;

 private:
  struct Dir {
    std::string path;  // a sized folder of the theme under one root
    uint32_t pixels;   // Size times Scale
  };
  struct Theme {
    std::string name;
    std::vector<Dir> dirs;
  };

  void load(const std::string& name, int depth);

  std::vector<std::string> roots_;
  std::vector<Theme> themes_;
};

}  // namespace nolvo::platform
