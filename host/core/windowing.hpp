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

// Which part of a window's saved state the window-state service puts back.
enum class RestoreState { Frame, MaximizedAndFullscreen };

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
};

}  // namespace nolvo::host
