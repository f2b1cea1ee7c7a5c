/*
 * Builds the tray menu and turns its events into actions on the main window or the app. The ids
 * given to the menu items are the strings that the event handler compares, so both must change
 * together. The menu starts without a shortcut and is rebuilt whole when the shortcut changes, as
 * its text is part of an item.
 */
#include "src/windows/tray.hpp"

#include "src/lib.hpp"
#include "src/windows/main_window.hpp"

namespace nolvo::windows {

std::string tray_title(const host::AppHandle& app) {
  const auto& config = app.context().config;
  return config.product_name + " \u2013 v" + config.version;
}

Result<std::vector<host::MenuItem>> build_tray_menu(const host::AppHandle& app, std::optional<std::string_view> shortcut) {
  std::string open = shortcut ? "Open window (" + std::string(*shortcut) + ")" : "Open window";
  host::MenuItem separator{.id = "", .text = "", .enabled = true, .separator = true};
  return std::vector<host::MenuItem>{
      {.id = "title", .text = tray_title(app), .enabled = false, .separator = false},
      separator,
      {.id = "show_main_window", .text = std::move(open), .enabled = true, .separator = false},
      {.id = "reload_main_window", .text = "Reload window", .enabled = true, .separator = false},
      separator,
      {.id = std::string(kQuitMenuId), .text = "Quit", .enabled = true, .separator = false},
  };
}

Result<void> create_tray_icon(const host::AppHandle& app) {
  auto menu = build_tray_menu(app, std::nullopt);
  if (!menu) return forward_error(menu);
  const auto& icon = app.context().default_icon;
  if (!icon) return fail("no default window icon for the tray");
  host::TrayIcon tray;
  tray.id = kTrayId;
  tray.tooltip = tray_title(app);
  tray.icon = *icon;
  tray.menu = std::move(*menu);
  // A left click is kept for bringing the window to the front, which handle_tray_icon_event does.
  tray.menu_on_left_click = false;
  return app.window_system().set_tray_icon(std::move(tray));
}

void handle_tray_menu_event(const host::AppHandle& app, std::string_view id) {
  // An id that matches no branch, such as "title" or the empty id of a separator, does nothing.
  if (id == kQuitMenuId) {
    app.exit(kExitOk);
  } else if (id == "reload_main_window") {
    reload_webview(app);
  } else if (id == "show_main_window") {
    show_and_focus_main_window(app);
  }
}

void handle_tray_icon_event(const host::AppHandle& app, std::string_view, std::string_view event) {
  if (event == "left-up") bring_main_window_to_front(app);
}

// Passing no shortcut puts the plain "Open window" text back.
void update_tray_shortcut(const host::AppHandle& app, std::optional<std::string_view> shortcut) {
  if (!app.window_system().has_tray_icon(kTrayId)) return;
  auto menu = build_tray_menu(app, shortcut);
  if (!menu) return;
  (void)app.window_system().set_tray_menu(kTrayId, std::move(*menu));
}

}  // namespace nolvo::windows
