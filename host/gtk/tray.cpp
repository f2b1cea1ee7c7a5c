#include "host/gtk/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

#include "host/gtk/menus.hpp"

namespace nolvo::host::gtk {
namespace {

constexpr const char* kIconName = "nolvo-tray";

// The icon as a pixbuf holding its own copy of the pixels; nullptr when the pixels do not fit.
GdkPixbuf* icon_pixbuf(const config::Icon& icon) {
  if (icon.rgba.size() != size_t{icon.width} * icon.height * 4 || icon.width == 0) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// Writes the icon as "<dir>/nolvo-tray.png" for the indicator, which takes icons by name.
bool write_icon(GdkPixbuf* pixbuf, const std::string& dir) {
  if (!pixbuf) return false;
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string path = dir + "/" + kIconName + ".png";
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  if (!ok) {
    std::fprintf(stderr, "tray: cannot write the icon: %s\n", error ? error->message : "?");
    g_clear_error(&error);
  }
  return ok;
}

// The indicator is shown by a StatusNotifierItem host found on the session bus; without a bus
// there can be none, so no indicator is made and the legacy tray icon stands in.
bool session_bus_reachable() {
  static const bool reachable = [] {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      std::fprintf(stderr, "tray: no session bus, only a legacy system tray can show the icon: %s\n",
                   error ? error->message : "?");
      g_clear_error(&error);
      return false;
    }
    g_object_unref(bus);
    return true;
  }();
  return reachable;
}

}  // namespace

struct TrayAccess {
  static void set_legacy(Tray* tray, bool legacy) {
    tray->legacy_ = legacy;
    tray->update_legacy();
  }
  // The indicator may still fall back after a host took the item: a timer of its own.
  static void fallback(Tray* tray) {
    if (!tray->host_) set_legacy(tray, true);
  }
  static void host_changed(Tray* tray, bool present) {
    tray->host_ = present;
    set_legacy(tray, !present);
  }
  static GtkStatusIcon* status_icon(Tray* tray) { return tray->status_icon_; }
  static void popup_menu(Tray* tray) {
    if (!tray->menu_) return;
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), trigger);
    if (trigger) gdk_event_free(trigger);
  }
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    const char* name = nullptr;
    if (event->button == 1) {
      if (event->type == GDK_BUTTON_PRESS) name = "left-down";
      else if (event->type == GDK_2BUTTON_PRESS) name = "double-click";
      else if (event->type == GDK_BUTTON_RELEASE) name = "left-up";
    } else if (event->button == 3) {
      if (event->type == GDK_BUTTON_PRESS) name = "right-down";
      else if (event->type == GDK_BUTTON_RELEASE) name = "right-up";
    }
    // Not handled, a right press goes on to "popup-menu".
    const bool menu = event->button == 1 && event->type == GDK_BUTTON_PRESS && tray->menu_on_left_click_;
    if (menu) popup_menu(tray);
    // Last, and on a copy: the handler may remove the tray.
    if (Tray::Callback on_event = name ? tray->on_event_ : nullptr) on_event(name);
    return menu;
  }
  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) { popup_menu(static_cast<Tray*>(data)); }
};

// The indicator calls `fallback` when it finds no StatusNotifierItem host (none on the bus, or
// registering failed) and `unfallback` when one takes the item, or when it is disposed; it says
// "connection-changed" when a host takes the item or goes away. The library's own fallback is
// replaced: it reads past the end of the icon theme's search path when the icon comes from a
// folder (libayatana-appindicator 0.5.92), as ours does.
struct NolvoIndicator {
  AppIndicator parent;
  Tray* tray;
};
struct NolvoIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(NolvoIndicator, nolvo_indicator, APP_INDICATOR_TYPE)

static GtkStatusIcon* nolvo_indicator_fallback(AppIndicator* indicator) {
  Tray* tray = reinterpret_cast<NolvoIndicator*>(indicator)->tray;
  if (!tray) return nullptr;
  TrayAccess::fallback(tray);
  // The icon stays ours. While it is not made yet (the tray is hidden) this is null: the
  // indicator may then fall back again, and "connection-changed" still ends the fallback.
  return TrayAccess::status_icon(tray);
}

static void nolvo_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon*) {
  if (Tray* tray = reinterpret_cast<NolvoIndicator*>(indicator)->tray) TrayAccess::set_legacy(tray, false);
}

static void nolvo_indicator_connection_changed(AppIndicator* indicator, gboolean connected, gpointer) {
  if (Tray* tray = reinterpret_cast<NolvoIndicator*>(indicator)->tray) TrayAccess::host_changed(tray, connected);
}

static void nolvo_indicator_class_init(NolvoIndicatorClass* klass) {
  klass->parent_class.fallback = nolvo_indicator_fallback;
  klass->parent_class.unfallback = nolvo_indicator_unfallback;
}

static void nolvo_indicator_init(NolvoIndicator*) {}

Tray::Tray(std::string id, std::string tooltip, const config::Icon& icon, std::string icon_dir, Callback on_item,
           Callback on_event)
    : on_item_(std::move(on_item)),
      on_event_(std::move(on_event)),
      pixbuf_(icon_pixbuf(icon)),
      tooltip_(std::move(tooltip)) {
  if (!pixbuf_) std::fprintf(stderr, "tray: the icon's pixels do not match its size\n");
  if (!session_bus_reachable()) {
    legacy_ = true;
    update_legacy();
    return;
  }
  write_icon(pixbuf_, icon_dir);
  auto* indicator = static_cast<AppIndicator*>(g_object_new(nolvo_indicator_get_type(), "id", id.c_str(), "category",
                                                           "ApplicationStatus", "icon-name", kIconName,
                                                           "icon-theme-path", icon_dir.c_str(), nullptr));
  reinterpret_cast<NolvoIndicator*>(indicator)->tray = this;
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(nolvo_indicator_connection_changed),
                   nullptr);
  indicator_ = indicator;
  app_indicator_set_title(indicator, tooltip_.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  // A pending D-Bus call may keep the indicator alive past the tray: it calls us no more.
  if (indicator_) {
    static_cast<NolvoIndicator*>(indicator_)->tray = nullptr;
    g_object_unref(indicator_);
  }
  if (status_icon_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(status_icon_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    g_object_unref(status_icon_);
  }
  if (menu_) g_object_unref(menu_);
  if (pixbuf_) g_object_unref(pixbuf_);
}

void Tray::update_legacy() {
  const bool show = legacy_ && visible_ && menu_ && pixbuf_;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!status_icon_) {
    if (!show) return;
    status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf_);
    gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
    gtk_status_icon_set_title(status_icon_, tooltip_.c_str());
    g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(TrayAccess::on_button), this);
    g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(TrayAccess::on_button), this);
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(TrayAccess::on_popup_menu), this);
    return;
  }
  if (gtk_status_icon_get_visible(status_icon_) != show) gtk_status_icon_set_visible(status_icon_, show);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void Tray::set_tooltip(const std::string& tooltip) {
  tooltip_ = tooltip;
  if (indicator_) app_indicator_set_title(static_cast<AppIndicator*>(indicator_), tooltip_.c_str());
  if (status_icon_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
    gtk_status_icon_set_title(status_icon_, tooltip_.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

void Tray::set_menu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = build_menu(items, on_item_);
  if (indicator_) app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(menu));
  if (menu_) g_object_unref(menu_);
  menu_ = menu;
  update_legacy();
}

void Tray::set_visible(bool visible) {
  visible_ = visible;
  if (indicator_) {
    app_indicator_set_status(static_cast<AppIndicator*>(indicator_),
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }
  update_legacy();
}

void Tray::set_label(const std::string& label) {
  if (!indicator_) return;
  app_indicator_set_label(static_cast<AppIndicator*>(indicator_), label.c_str(), label.c_str());
}

}  // namespace nolvo::host::gtk
