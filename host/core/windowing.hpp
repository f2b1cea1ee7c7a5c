#pragma once
// What a host does with windows, monitors and the tray icon. Sizes and positions are physical
// pixels. Every operation may fail with the host's error text; a window or tray icon that does
// not exist is a failure ("window {label} not found", "tray icon {id} not found").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "config/default_icon.hpp"

namespace nolvo::host {

struct PhysicalSize {
  uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;  // the work area: the monitor less panels and docks
  PhysicalSize work_size;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// One tray-menu entry; a separator has no id and no text.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
  bool checkable = false, checked = false;
  std::string accelerator{};      // "CmdOrCtrl+Shift+K"; empty: none
  std::vector<MenuItem> items{};  // a submenu when not empty
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct TrayIcon {
  std::string id;
  std::string tooltip;
  config::Icon icon;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
};

// The window in front on the desktop, whichever program it belongs to.
struct ForegroundWindow {
  std::string title;
  uint32_t pid = 0;  // 0: unknown
};

// A native file dialog. Answers: open gives a path, a list of paths (multiple) or nothing
// (cancelled); save gives a path or nothing.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for all
};
struct FileDialogRequest {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
  std::string parent;  // label of the window the dialog belongs to
};
using FileDialogAnswer = std::optional<std::vector<std::string>>;

// A global shortcut: modifier names in a fixed order and one key, as "Ctrl+Shift+K".
struct Shortcut {
  bool ctrl = false, alt = false, shift = false, super = false;
  std::string key;  // "K", "F5", "Space", "Digit1", ...
  std::string text() const;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Which part of a window's saved state the window-state service puts back.
enum class RestoreState { kFrame, kMaximizedAndFullscreen };

// Implemented by every host. The defaults fail with "not supported by this host".
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual Result<void> show_window(std::string_view label);
  virtual Result<void> hide_window(std::string_view label);
  virtual Result<void> focus_window(std::string_view label);
  virtual Result<void> unminimize_window(std::string_view label);
  virtual Result<bool> is_minimized(std::string_view label);
  virtual Result<bool> is_focused(std::string_view label);
  // Reloads the page of the window's web view.
  virtual Result<void> reload_webview(std::string_view label);

  virtual Result<PhysicalSize> inner_size(std::string_view label);
  virtual Result<PhysicalSize> outer_size(std::string_view label);
  virtual Result<void> set_inner_size(std::string_view label, PhysicalSize size);
  virtual Result<PhysicalPosition> outer_position(std::string_view label);
  virtual Result<void> set_outer_position(std::string_view label, PhysicalPosition position);

  // The monitor the window is on; nothing when it is on none.
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label);
  virtual Result<std::optional<Monitor>> primary_monitor();

  // Puts back the window's state saved by the window-state service; nothing saved is success.
  virtual Result<void> restore_window_state(std::string_view label, RestoreState what);

  // Creates the tray icon `icon.id`, or replaces it.
  virtual Result<void> set_tray_icon(TrayIcon icon);
  // Replaces the menu of the tray icon `id`.
  virtual Result<void> set_tray_menu(std::string_view id, std::vector<MenuItem> menu);
  virtual bool has_tray_icon(std::string_view id);

  // The desktop's foreground window; nothing when there is none or the host cannot tell. Unlike
  // the calls above, callable from any thread.
  virtual std::optional<ForegroundWindow> foreground();

  // The rest of the window service.
  virtual Result<void> minimize_window(std::string_view label);
  virtual Result<void> set_maximized(std::string_view label, bool maximized);
  virtual Result<bool> is_maximized(std::string_view label);
  virtual Result<void> set_fullscreen(std::string_view label, bool fullscreen);
  virtual Result<bool> is_fullscreen(std::string_view label);
  virtual Result<void> set_title(std::string_view label, std::string_view title);
  virtual Result<std::string> title(std::string_view label);
  // As the close button: the window-event handler may keep the window.
  virtual Result<void> close_window(std::string_view label);
  // Destroys the window without asking.
  virtual Result<void> destroy_window(std::string_view label);
  // Moves the window with the pointer (the mouse button is down on the page).
  virtual Result<void> start_window_drag(std::string_view label);
  // The inner (client-area) position.
  virtual Result<PhysicalPosition> inner_position(std::string_view label);
  virtual Result<PhysicalPosition> cursor_position();
  virtual Result<std::vector<Monitor>> monitors();
  // "light" or "dark"; nothing when the desktop does not say.
  virtual Result<std::optional<std::string>> theme(std::string_view label);

  // Web views: one per window, filling it.
  virtual Result<void> open_window(const config::WindowConfig& config);
  virtual Result<void> set_zoom(std::string_view label, double factor);
  virtual Result<void> toggle_devtools(std::string_view label);

  // Menus: the window's menu bar (nothing removes it), and a context menu at `at` (window
  // coordinates; nothing: at the pointer). An activated item goes to Handlers::menu_event.
  virtual Result<void> set_window_menu(std::string_view label, std::optional<std::vector<MenuItem>> menu);
  virtual Result<void> popup_menu(std::string_view label, std::vector<MenuItem> menu,
                                  std::optional<PhysicalPosition> at);

  virtual Result<void> remove_tray_icon(std::string_view id);
  virtual Result<void> set_tray_visible(std::string_view id, bool visible);
  virtual Result<void> set_tray_title(std::string_view id, std::string_view title);

  // Writes the saved state of every window now.
  virtual Result<void> save_window_states();

  // Runs a file dialog to its end.
  virtual Result<FileDialogAnswer> file_dialog(const FileDialogRequest& request);

  // Grabs a global shortcut for the whole desktop; a press goes to services::shortcut_event.
  virtual Result<void> grab_shortcut(const Shortcut& shortcut);
  virtual Result<void> ungrab_shortcut(const Shortcut& shortcut);
};

}  // namespace nolvo::host
