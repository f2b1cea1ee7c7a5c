// The window system's service calls in the GUI host: window controls, web views, menus, trays,
// file dialogs and global shortcuts.

#include "host/gtk/gtk_host.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "host/core/services/global_shortcut.hpp"
#include "host/core/services/menu.hpp"

namespace nolvo::host::gtk {
namespace {

// The pointer's position on the screen, in GDK's logical pixels.
bool pointer_position(int& x, int& y) {
  // Any link in the display, seat and pointer chain may be null, as on a session with no pointing
  // device. The function then returns false and leaves x and y untouched, so callers must check
  // the result before they use them.
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

}  // namespace

// The callback holds its own shared reference to the App, so a menu that outlives this call can
// still deliver its choice. app_ is read when the callback is made, so menus must be built only
// after run() has set it.
MenuCallback GtkHost::interface_menu_callback() {
  std::shared_ptr<App> app = app_;
  return [app](std::string_view id) { services::menu_activated(app->handle(), id); };
}

Result<void> GtkHost::minimize_window(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  gtk_window_iconify(GTK_WINDOW((*w)->window));
  return {};
}

// GTK passes this on as a request to the window manager, which may apply it later or refuse it.
// Success therefore means the request was made, and is_maximized() can still give the former state
// right afterwards.
Result<void> GtkHost::set_maximized(std::string_view label, bool maximized) {
  auto w = get(label);
  if (!w) return forward_error(w);
  if (maximized) {
    gtk_window_maximize(GTK_WINDOW((*w)->window));
  } else {
    gtk_window_unmaximize(GTK_WINDOW((*w)->window));
  }
  return {};
}

Result<bool> GtkHost::is_maximized(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  return gtk_window_is_maximized(GTK_WINDOW((*w)->window)) != FALSE;
}

Result<void> GtkHost::set_fullscreen(std::string_view label, bool fullscreen) {
  auto w = get(label);
  if (!w) return forward_error(w);
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW((*w)->window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW((*w)->window));
  }
  return {};
}

Result<bool> GtkHost::is_fullscreen(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  // GTK 3 has no getter for fullscreen, so the answer is the flag kept in the WebWindow.
  // set_fullscreen() does not write that flag itself, so the two can differ until the change has
  // really happened.
  return (*w)->fullscreen;
}

Result<void> GtkHost::set_title(std::string_view label, std::string_view title) {
  auto w = get(label);
  if (!w) return forward_error(w);
  gtk_window_set_title(GTK_WINDOW((*w)->window), std::string(title).c_str());
  // The core keeps its own record of each window, so the title is written there as well as to GTK.
  // The record is a copy that has to be stored back; a window without one just skips this step.
  if (auto record = app_->handle().window(label)) {
    record->title = std::string(title);
    app_->handle().set_window(std::move(*record));
  }
  return {};
}

Result<std::string> GtkHost::title(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  const char* title = gtk_window_get_title(GTK_WINDOW((*w)->window));
  return std::string(title ? title : "");
}

Result<void> GtkHost::close_window(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  handle_close_request(**w);
  return {};
}

Result<void> GtkHost::destroy_window(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  // The order matters from here on. The state is saved while the GTK window still exists, and the
  // label is copied because the caller's view may point into the WebWindow that is about to be
  // freed.
  WebWindow* window = *w;
  save_window_state(*window);
  std::string name(label);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->view);
  // Handlers were connected with the WebWindow as their data. They are cut off before the widgets
  // are destroyed, so no signal sent during destruction can reach the record once it is freed.
  g_signal_handlers_disconnect_by_data(content, window);
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_signal_handlers_disconnect_by_data(window->window, window);
  gtk_widget_destroy(window->window);
  // Drops the host's own reference. Doing it after the destroy call keeps the pointer valid
  // throughout that call.
  g_object_unref(window->window);
  std::erase_if(windows_, [&](const std::unique_ptr<WebWindow>& p) { return p.get() == window; });
  app_->handle().remove_window(name);
  // The handler runs last, so by the time it hears of the event, neither find() nor the core's
  // records know the label any more.
  if (const auto& handler = app_->handlers().window_event) handler(app_->handle(), name, "destroyed");
  return {};
}

Result<void> GtkHost::start_window_drag(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  int x = 0, y = 0;
  if (!pointer_position(x, y)) return fail("no pointer");
  // GTK expects root coordinates in logical pixels here, which is what pointer_position() gives,
  // so no scale is applied. Button 1 is named as the one that holds the drag.
  gtk_window_begin_move_drag(GTK_WINDOW((*w)->window), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<PhysicalPosition> GtkHost::inner_position(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  GdkWindow* gdk = gtk_widget_get_window((*w)->window);
  // A window has no GdkWindow until it is realized, so before that the outer position stands in.
  if (!gdk) return outer_position(label);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  int scale = gtk_widget_get_scale_factor((*w)->window);
  // GDK counts logical pixels and callers expect physical ones: an origin of (100, 50) at scale 2
  // gives (200, 100).
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalPosition> GtkHost::cursor_position() {
  int x = 0, y = 0;
  if (!pointer_position(x, y)) return fail("no pointer");
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // The scale comes from the monitor under the pointer, as no window is involved; without a
  // monitor it is 1 and the logical position is returned as it is.
  int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

Result<std::optional<std::string>> GtkHost::theme(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  GtkSettings* settings = gtk_widget_get_settings((*w)->window);
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // Either sign is enough for dark: the application's preference or a theme name containing "dark"
  // in any case, so "Adwaita-dark" counts even with the preference off. The name can be null, and
  // it is a copy that must be freed.
  bool dark = prefer_dark || (name && unicode::ascii_lower(name).find("dark") != std::string::npos);
  g_free(name);
  return std::optional<std::string>(dark ? "dark" : "light");
}

Result<void> GtkHost::open_window(const config::WindowConfig& config) {
  // Both places are checked because a core record can exist before its GTK window does, and either
  // one already claims the label.
  if (find(config.label) || app_->handle().window(config.label)) {
    return fail("a window with label `" + config.label + "` already exists");
  }
  WindowState record;
  record.label = config.label;
  record.title = config.title;
  // A missing x or y becomes 0 in the record only; create_window() gets the config itself and can
  // still tell that no position was given.
  record.frame = Frame{config.x.value_or(0), config.y.value_or(0), config.width, config.height};
  app_->handle().set_window(record);
  WebWindow& w = create_window(config);
  set_visible(w, config.visible);
  return {};
}

Result<void> GtkHost::set_zoom(std::string_view label, double factor) {
  auto w = get(label);
  if (!w) return forward_error(w);
  webkit_web_view_set_zoom_level((*w)->view, factor);
  return {};
}

Result<void> GtkHost::toggle_devtools(std::string_view label) {
  auto w = get(label);
  if (!w) return forward_error(w);
  WebKitSettings* settings = webkit_web_view_get_settings((*w)->view);
  if (!webkit_settings_get_enable_developer_extras(settings)) return fail("developer tools are disabled for this window");
  WebKitWebInspector* inspector = webkit_web_view_get_inspector((*w)->view);
  // The inspector can be docked in the window or open in one of its own. Testing for its web view
  // as well catches the second case, so a toggle closes it in both.
  if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return {};
}

Result<void> GtkHost::set_window_menu(std::string_view label, std::optional<std::vector<MenuItem>> menu) {
  auto w = get(label);
  if (!w) return forward_error(w);
  WebWindow& window = **w;
  if (!window.box) {
    // The view moves into a box under the menu bar.
    GtkWidget* view = GTK_WIDGET(window.view);
    // Removing the view from the window drops the container's reference, which could be the last
    // one. The extra reference keeps the page alive until the box holds it.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(window.window), view);
    window.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(window.box), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(window.window), window.box);
  }
  // The old bar always goes first, so a new menu replaces it and an empty optional just removes
  // it. The box stays for later calls.
  if (window.menu_bar) {
    gtk_widget_destroy(window.menu_bar);
    window.menu_bar = nullptr;
  }
  if (menu) {
    window.menu_bar = gtk_menu_bar_new();
    fill_menu(GTK_MENU_SHELL(window.menu_bar), *menu, interface_menu_callback());
    gtk_box_pack_start(GTK_BOX(window.box), window.menu_bar, FALSE, FALSE, 0);
  }
  // New GTK 3 widgets start hidden, so the box and bar must be shown. For a window that is not
  // shown this is skipped, since show_all would make the window itself appear.
  if (window.shown) gtk_widget_show_all(window.window);
  return {};
}

Result<void> GtkHost::popup_menu(std::string_view label, std::vector<MenuItem> menu, std::optional<PhysicalPosition> at) {
  auto w = get(label);
  if (!w) return forward_error(w);
  GdkWindow* gdk = gtk_widget_get_window((*w)->window);
  if (!gdk || !(*w)->shown) return fail("window " + std::string(label) + " is not shown");
  int scale = gtk_widget_get_scale_factor((*w)->window);
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    // Physical pixels become the logical ones GDK uses, rounded toward zero: 301 at scale 2 gives
    // 150. The pointer position in the other branch is already logical and relative to this
    // window.
    rect.x = at->x / scale;
    rect.y = at->y / scale;
  } else {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
  }
  GtkWidget* popup = build_menu(menu, interface_menu_callback());
  gtk_menu_attach_to_widget(GTK_MENU(popup), (*w)->window, nullptr);
  // The menu goes once it is hidden.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // GTK emits "deactivate" before it activates the chosen item, so freeing the
                     // menu right here would take the item away too early. The idle callback runs
                     // once, after that work is done.
                     g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer m) {
                       gtk_menu_detach(GTK_MENU(m));
                       g_object_unref(m);
                       return G_SOURCE_REMOVE;
                     }, shell, nullptr);
                   }),
                   nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

Result<void> GtkHost::remove_tray_icon(std::string_view id) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return fail("tray icon " + std::string(id) + " not found");
  // Erasing the entry destroys the Tray it owns, and the id is then unknown to the other tray
  // calls.
  trays_.erase(it);
  return {};
}

Result<void> GtkHost::set_tray_visible(std::string_view id, bool visible) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return fail("tray icon " + std::string(id) + " not found");
  it->second->set_visible(visible);
  return {};
}

Result<void> GtkHost::set_tray_title(std::string_view id, std::string_view title) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return fail("tray icon " + std::string(id) + " not found");
  it->second->set_label(std::string(title));
  return {};
}

Result<void> GtkHost::save_window_states() {
  for (auto& w : windows_) save_window_state(*w);
  return {};
}

Result<FileDialogAnswer> GtkHost::file_dialog(const FileDialogRequest& request) {
  WebWindow* parent = find(request.parent);
  // Save wins if both save and directory are set, and multiple selection is ignored for it. An
  // unknown parent label is no error: the dialog simply opens without a parent.
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = request.title.empty() ? (request.save ? "Save" : "Open") : request.title;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without a dot: "png" becomes the pattern "*.png", while "*" alone is kept
    // and matches every file.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (!request.default_path.empty()) {
    const std::string& path = request.default_path;
    // An existing directory is opened as the start folder. When saving, "/tmp/report.txt" is split
    // into the folder "/tmp" and the suggested name "report.txt", and a bare "report.txt" sets
    // only the name. When opening, the path is preselected as a file.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (request.save) {
      size_t slash = path.rfind('/');
      if (slash != std::string::npos) gtk_file_chooser_set_current_folder(chooser, path.substr(0, slash).c_str());
      gtk_file_chooser_set_current_name(chooser, path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  // This runs a nested main loop until the user answers, so other events and callbacks are handled
  // meanwhile and windows may come or go. The parent pointer must not be used after it.
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  FileDialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Accepting fills the answer with a list; any other response leaves it empty, which is how
    // callers recognise a cancelled dialog. Both the returned list and each name in it belong to
    // this code and are freed here.
    answer.emplace();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) {
      answer->emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  return answer;
}

Result<void> GtkHost::grab_shortcut(const Shortcut& shortcut) {
  if (!x11_display_) return fail("global shortcuts are not supported on this platform");
  // The grabber is created on the first grab and then shared by all shortcuts. Its callback holds
  // the App by shared reference and reports both press and release.
  if (!shortcuts_) {
    std::shared_ptr<App> app = app_;
    shortcuts_ = std::make_unique<X11Shortcuts>([app](const Shortcut& s, bool pressed) {
      services::shortcut_event(app->handle(), s, pressed);
    });
  }
  return shortcuts_->grab(shortcut);
}

Result<void> GtkHost::ungrab_shortcut(const Shortcut& shortcut) {
  // Without a grabber nothing was ever grabbed, so there is nothing to release and the call
  // succeeds, also on a desktop that is not X11.
  if (!shortcuts_) return {};
  return shortcuts_->ungrab(shortcut);
}

}  // namespace nolvo::host::gtk
