#pragma once
// GTK menus from the window system's menu items: submenus, check items, separators.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>
#include <vector>

#include "host/core/windowing.hpp"

namespace nolvo::host::gtk {

using MenuCallback = std::function<void(std::string_view id)>;

// Appends `items` to `shell`; an activated item calls `on_item` with its id.
void fill_menu(GtkMenuShell* shell, const std::vector<MenuItem>& items, const MenuCallback& on_item);

// A new menu holding `items`, with its floating reference sunk: the caller owns one reference.
GtkWidget* build_menu(const std::vector<MenuItem>& items, const MenuCallback& on_item);

}  // namespace nolvo::host::gtk
