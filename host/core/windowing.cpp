#include "host/core/windowing.hpp"

namespace nolvo::host {
namespace {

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
Result<void> WindowSystem::restore_window_state(std::string_view, RestoreState) { return {}; }
Result<void> WindowSystem::set_tray_icon(TrayIcon) { return std::unexpected(unsupported()); }
Result<void> WindowSystem::set_tray_menu(std::string_view, std::vector<MenuItem>) {
  return std::unexpected(unsupported());
}
bool WindowSystem::has_tray_icon(std::string_view) { return false; }
std::optional<ForegroundWindow> WindowSystem::foreground() { return std::nullopt; }

}  // namespace nolvo::host
