#pragma once
// The tray icon. Shown through libayatana-appindicator3 (the StatusNotifierItem protocol) while a
// StatusNotifierItem host has taken the item; otherwise, and without a session bus, through
// GTK's legacy XEmbed system tray icon (GtkStatusIcon), never both at once. A StatusNotifierItem
// host reports no clicks, only menu activations; the legacy tray reports clicks as well.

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
  using Callback = std::function<void(std::string_view)>;

  // `on_item` gets the id of the activated item; `on_event` a click on the legacy tray icon
  // ("left-down", "left-up", "right-down", "right-up", "double-click"). `icon_dir` holds the
  // icon file written for the indicator. The icon shows once a menu is set.
  Tray(std::string id, std::string tooltip, const config::Icon& icon, std::string icon_dir, Callback on_item,
       Callback on_event);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_menu(const std::vector<MenuItem>& items);
  void set_tooltip(const std::string& tooltip);
  void set_visible(bool visible);
  // The text beside the icon, where the panel shows one (the legacy tray shows none).
  void set_label(const std::string& label);
  // A left click on the legacy tray icon opens the menu as a right click does.
  void set_menu_on_left_click(bool on_left) { menu_on_left_click_ = on_left; }

 private:
  friend struct TrayAccess;

  // Shows or hides the legacy icon after a change of `visible_` or `legacy_`.
  void update_legacy();

  Callback on_item_;
  Callback on_event_;
  void* indicator_ = nullptr;             // AppIndicator*
  GtkStatusIcon* status_icon_ = nullptr;  // the legacy tray icon, made when first shown
  GdkPixbuf* pixbuf_ = nullptr;
  std::string tooltip_;
  GtkWidget* menu_ = nullptr;
  bool visible_ = true;
  bool legacy_ = false;  // no StatusNotifierItem host: the legacy icon stands in
  bool host_ = false;    // a StatusNotifierItem host has the item
  bool menu_on_left_click_ = false;
};

}  // namespace nolvo::host::gtk
