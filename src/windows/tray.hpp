#pragma once
// The tray icon "main", its menu and the menu's actions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/core/app.hpp"

namespace nolvo::windows {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kQuitMenuId = "quit";

// "{product} – v{version}": the tooltip and the menu's title.
std::string tray_title(const host::AppHandle& app);

// The six items, top to bottom; "Open window ({shortcut})" when a shortcut is given.
Result<std::vector<host::MenuItem>> build_tray_menu(const host::AppHandle& app, std::optional<std::string_view> shortcut);

// Creates the tray icon with the default window icon; an error is the setup hook's error.
Result<void> create_tray_icon(const host::AppHandle& app);

void handle_tray_menu_event(const host::AppHandle& app, std::string_view id);

// A left click, reported when the button is released, brings the main window to the front.
void handle_tray_icon_event(const host::AppHandle& app, std::string_view tray_id, std::string_view event);

// Rebuilds the menu with `shortcut`; failures are ignored, no tray icon is nothing.
void update_tray_shortcut(const host::AppHandle& app, std::optional<std::string_view> shortcut);

}  // namespace nolvo::windows
