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

// The indicator is shown by a StatusNotifierItem host found on the session bus; without a bus
// there can be none, so no indicator is made: the tray is unavailable, which is said once.
bool session_bus_reachable() {
  static const bool reachable = [] {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      std::fprintf(stderr, "tray: no session bus, the tray icon is unavailable: %s\n", error ? error->message : "?");
      g_clear_error(&error);
      return false;
    }
    g_object_unref(bus);
    return true;
  }();
  return reachable;
}

}  // namespace

// An indicator without the library's GtkStatusIcon fallback, taken while no StatusNotifierItem
// host is on the bus: that fallback reads past the end of the icon theme's search path when the
// icon comes from a folder (libayatana-appindicator 0.5.92), as ours does. Until a host appears
// the icon is simply not shown; the indicator registers with one as soon as it appears.
struct NolvoIndicator {
  AppIndicator parent;
};
struct NolvoIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(NolvoIndicator, nolvo_indicator, APP_INDICATOR_TYPE)

static void nolvo_indicator_class_init(NolvoIndicatorClass* klass) {
  klass->parent_class.fallback = nullptr;
  klass->parent_class.unfallback = nullptr;
}

static void nolvo_indicator_init(NolvoIndicator*) {}

Tray::Tray(std::string id, std::string tooltip, const config::Icon& icon, std::string icon_dir,
           std::function<void(std::string_view)> on_item)
    : on_item_(std::move(on_item)) {
  if (!session_bus_reachable()) return;
  write_icon(icon, icon_dir);
  auto* indicator = static_cast<AppIndicator*>(g_object_new(nolvo_indicator_get_type(), "id", id.c_str(), "category",
                                                           "ApplicationStatus", "icon-name", kIconName,
                                                           "icon-theme-path", icon_dir.c_str(), nullptr));
  indicator_ = indicator;
  set_tooltip(tooltip);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
}

void Tray::set_tooltip(const std::string& tooltip) {
  if (!indicator_) return;
  app_indicator_set_title(static_cast<AppIndicator*>(indicator_), tooltip.c_str());
}

void Tray::set_menu(const std::vector<MenuItem>& items) {
  if (!indicator_) return;
  GtkWidget* menu = build_menu(items, on_item_);
  app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(menu));
  if (menu_) g_object_unref(menu_);
  menu_ = menu;
}

void Tray::set_visible(bool visible) {
  if (!indicator_) return;
  app_indicator_set_status(static_cast<AppIndicator*>(indicator_),
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void Tray::set_label(const std::string& label) {
  if (!indicator_) return;
  app_indicator_set_label(static_cast<AppIndicator*>(indicator_), label.c_str(), label.c_str());
}

}  // namespace nolvo::host::gtk
