#include "host/gtk/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

#include "host/gtk/menus.hpp"

namespace nolvo::host::gtk {
namespace {

constexpr const char* kIconName = "nolvo-tray";

// Writes the icon as "<dir>/nolvo-tray.png" for the indicator, which takes icons by name.
bool write_icon(const config::Icon& icon, const std::string& dir) {
  if (icon.rgba.size() != size_t{icon.width} * icon.height * 4 || icon.width == 0) return false;
  g_mkdir_with_parents(dir.c_str(), 0700);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4),
                                               nullptr, nullptr);
  std::string path = dir + "/" + kIconName + ".png";
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  if (!ok) {
    std::fprintf(stderr, "tray: cannot write the icon: %s\n", error ? error->message : "?");
    g_clear_error(&error);
  }
  g_object_unref(pixbuf);
  return ok;
}

}  // namespace

Tray::Tray(std::string id, std::string tooltip, const config::Icon& icon, std::string icon_dir,
           std::function<void(std::string_view)> on_item)
    : on_item_(std::move(on_item)) {
  write_icon(icon, icon_dir);
  AppIndicator* indicator = app_indicator_new_with_path(id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                        icon_dir.c_str());
  indicator_ = indicator;
  set_tooltip(tooltip);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
}

void Tray::set_tooltip(const std::string& tooltip) {
  app_indicator_set_title(static_cast<AppIndicator*>(indicator_), tooltip.c_str());
}

void Tray::set_menu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = build_menu(items, on_item_);
  app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(menu));
  if (menu_) g_object_unref(menu_);
  menu_ = menu;
}

void Tray::set_visible(bool visible) {
  app_indicator_set_status(static_cast<AppIndicator*>(indicator_),
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void Tray::set_label(const std::string& label) {
  app_indicator_set_label(static_cast<AppIndicator*>(indicator_), label.c_str(), label.c_str());
}

}  // namespace nolvo::host::gtk
