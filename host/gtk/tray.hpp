#pragma once
// The tray icon through libayatana-appindicator3 (the StatusNotifierItem protocol). That protocol
// reports no clicks: the menu is all there is, so a left click cannot bring the window up.
// Without a session bus no indicator is made: the tray keeps its calls but shows nothing.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/default_icon.hpp"
#include "host/core/windowing.hpp"

namespace nolvo::host::gtk {

class Tray {
 public:
  // `on_item` gets the id of the activated item. `icon_dir` holds the icon file written for it.
  Tray(std::string id, std::string tooltip, const config::Icon& icon, std::string icon_dir,
       std::function<void(std::string_view)> on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_menu(const std::vector<MenuItem>& items);
  void set_tooltip(const std::string& tooltip);
  void set_visible(bool visible);
  // The text beside the icon, where the panel shows one.
  void set_label(const std::string& label);

 private:
  std::function<void(std::string_view)> on_item_;
  void* indicator_ = nullptr;  // AppIndicator*
  GtkWidget* menu_ = nullptr;
};

}  // namespace nolvo::host::gtk
