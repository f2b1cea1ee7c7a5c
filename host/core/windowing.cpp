/*
 * Gives a host the fallback behaviour of the window operations it does not override. Most of them
 * fail with one shared error, while a few give a neutral answer: saving and restoring state
 * succeed without effect, and the theme and foreground queries report nothing. Two are built on
 * other virtual calls, so overriding outer_position or primary_monitor also changes what
 * inner_position or monitors returns. The text form of a shortcut is built here as well.
 */
#include "host/core/windowing.hpp"

namespace nolvo::host {
namespace {

// Returns a plain Error rather than a Result, so the same helper can be wrapped for results of any
// value type, such as void, bool or PhysicalSize.
Error unsupported() { return Error{"not supported by this host"}; }

}  // namespace

Result<void> WindowSystem::show_window(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::hide_window(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::focus_window(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::unminimize_window(std::string_view) { return std::unexpected(unsupported()); }
Result<bool> WindowSystem::is_minimized(std::string_view) { return std::unexpected(unsupported()); }
Result<bool> WindowSystem::is_focused(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::reload_webview(std::string_view) { return std::unexpected(unsupported()); }
Result<PhysicalSize> WindowSystem::inner_size(std::string_view) { return std::unexpected(unsupported()); }
Result<PhysicalSize> WindowSystem::outer_size(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_inner_size(std::string_view, PhysicalSize) { return std::unexpected(unsupported()); }
Result<PhysicalPosition> WindowSystem::outer_position(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_outer_position(std::string_view, PhysicalPosition) {
  return std::unexpected(unsupported());
}
Result<std::optional<Monitor>> WindowSystem::current_monitor(std::string_view) { return std::unexpected(unsupported()); }
Result<std::optional<Monitor>> WindowSystem::primary_monitor() { return std::unexpected(unsupported()); }
// Succeeds without doing anything, because the restore_state command passes on the first failure
// it gets: with this default, a call with valid flags for an existing window answers null on a
// host that keeps no window state.
Result<void> WindowSystem::restore_window_state(std::string_view, RestoreState) { return {}; }
Result<void> WindowSystem::set_tray_icon(TrayIcon) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_tray_menu(std::string_view, std::vector<MenuItem>) {
  return std::unexpected(unsupported());
}
// A plain bool has no room for an error, so the fallback is "no such icon". A host that overrides
// set_tray_icon has to override this too, or its icons stay invisible to callers that ask.
bool WindowSystem::has_tray_icon(std::string_view) { return false; }
std::optional<ForegroundWindow> WindowSystem::foreground() { return std::nullopt; }

Result<void> WindowSystem::minimize_window(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_maximized(std::string_view, bool) { return std::unexpected(unsupported()); }
Result<bool> WindowSystem::is_maximized(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_fullscreen(std::string_view, bool) { return std::unexpected(unsupported()); }
Result<bool> WindowSystem::is_fullscreen(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_title(std::string_view, std::string_view) { return std::unexpected(unsupported()); }
Result<std::string> WindowSystem::title(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::close_window(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::destroy_window(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::start_window_drag(std::string_view) { return std::unexpected(unsupported()); }
// The call is virtual, so a host's own outer_position is used, and its failure is returned
// unchanged. The result treats the window as having no border or title bar: an outer position of
// (100, 50) is also reported as the inner one.
Result<PhysicalPosition> WindowSystem::inner_position(std::string_view label) { return outer_position(label); }
Result<PhysicalPosition> WindowSystem::cursor_position() { return std::unexpected(unsupported()); }
// Lists at most the primary monitor. An error from primary_monitor is forwarded, while a
// successful answer of "none" gives an empty list, which callers must expect. A host with several
// screens has to override this for the others to appear.
Result<std::vector<Monitor>> WindowSystem::monitors() {
  auto primary = primary_monitor();
  if (!primary) return forward_error(primary);
  std::vector<Monitor> all;
  // The first star opens the Result, which is valid only after the check above; the second opens
  // the optional inside it.
  if (*primary) all.push_back(**primary);
  return all;
}
// This is a success holding an empty optional, so callers see an unknown theme and not a failure.
Result<std::optional<std::string>> WindowSystem::theme(std::string_view) { return std::optional<std::string>(); }
Result<void> WindowSystem::open_window(const config::WindowConfig&) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_zoom(std::string_view, double) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::toggle_devtools(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_window_menu(std::string_view, std::optional<std::vector<MenuItem>>) {
  return std::unexpected(unsupported());
}
Result<void> WindowSystem::popup_menu(std::string_view, std::vector<MenuItem>, std::optional<PhysicalPosition>) {
  return std::unexpected(unsupported());
}
Result<void> WindowSystem::remove_tray_icon(std::string_view) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_tray_visible(std::string_view, bool) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_tray_title(std::string_view, std::string_view) { return std::unexpected(unsupported()); }
// Reports success with nothing written, in line with restore_window_state, which treats nothing
// saved as success.
Result<void> WindowSystem::save_window_states() { return {}; }
Result<FileDialogAnswer> WindowSystem::file_dialog(const FileDialogRequest&) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::grab_shortcut(const Shortcut&) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::ungrab_shortcut(const Shortcut&) { return std::unexpected(unsupported()); }

// The order is fixed by the code and not by how the shortcut was entered, so equal shortcuts give
// equal text: shift and ctrl with "K" give "Ctrl+Shift+K". Without modifiers the key stands alone.
std::string Shortcut::text() const {
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (super) out += "Super+";
  return out + key;
}

}  // namespace nolvo::host
