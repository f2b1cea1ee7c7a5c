#pragma once
// Menus built by the interface, held by id: menus, submenus and their items.

#include <memory>
#include <string>
#include <vector>

#include "host/core/services/internal/image.hpp"
#include "host/core/windowing.hpp"

namespace nolvo::host::services {

struct MenuNode final : Resource {
  uint32_t rid = 0;
  std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon" or "Predefined"
  std::string id;
  std::string text;
  std::string accelerator;
  std::string predefined;  // for "Predefined": "Separator", "Copy", "Paste", ...
  bool enabled = true;
  bool checked = false;
  std::vector<std::shared_ptr<MenuNode>> children;  // "Menu" and "Submenu"
  std::shared_ptr<ImageResource> icon;
};

// The items of a menu for the window system.
std::vector<MenuItem> menu_items(const MenuNode& menu);

// An activated menu item: for an item the interface made, the event "menu-event" {id} to every
// window (the program's own items go to Handlers::menu_event).
void menu_activated(const AppHandle& app, std::string_view id);

}  // namespace nolvo::host::services
