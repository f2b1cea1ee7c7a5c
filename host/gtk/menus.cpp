/*
 * Turns a tree of menu items into GTK widgets, recursing into nested lists. Each leaf that is not
 * a separator gets its own heap copy of the callback and id, so the menu can outlive the item list
 * it was built from.
 */
#include "host/gtk/menus.hpp"

#include <string>

namespace nolvo::host::gtk {
namespace {

struct ItemBinding {
  MenuCallback on_item;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  binding->on_item(binding->id);
}

// GLib calls this when the handler's closure is finalized, so a binding lives as long as its
// connection.
void free_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

}  // namespace

void fill_menu(GtkMenuShell* shell, const std::vector<MenuItem>& items, const MenuCallback& on_item) {
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      if (item.checkable) {
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      } else {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      // An item with children only opens its submenu: its own id is never passed to on_item.
      if (!item.items.empty()) {
        GtkWidget* submenu = gtk_menu_new();
        fill_menu(GTK_MENU_SHELL(submenu), item.items, on_item);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      } else {
        // Connected after the check state is set, so only the user's toggles are heard.
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemBinding{on_item, item.id},
                              free_binding, GConnectFlags(0));
      }
    }
    gtk_menu_shell_append(shell, widget);
  }
}

GtkWidget* build_menu(const std::vector<MenuItem>& items, const MenuCallback& on_item) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  fill_menu(GTK_MENU_SHELL(menu), items, on_item);
  // Widgets start hidden and fill_menu shows none of them, so its direct callers must show the
  // items themselves.
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace nolvo::host::gtk
