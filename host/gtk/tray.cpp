#include "host/gtk/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

namespace nolvo::host::gtk {
namespace {

constexpr const char* kIconName = "nolvo-tray";

struct ItemBinding {
  Tray* tray;
  std::function<void(std::string_view)>* on_item;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  (*binding->on_item)(binding->id);
}

void free_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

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
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemBinding{this, &on_item_, item.id},
                            free_binding, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(menu));
  if (menu_) g_object_unref(menu_);
  menu_ = menu;
}

}  // namespace nolvo::host::gtk
