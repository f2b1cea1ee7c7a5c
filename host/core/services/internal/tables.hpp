/*
 * Declares the accessors through which the services' commands can be gathered without seeing their
 * handlers. A span owns nothing, so the array behind it needs static storage; the menu, path,
 * opener and resources services return views of constexpr arrays at namespace scope, which last as
 * long as the program.
 */
#pragma once
// The command tables of the services, one per module.

#include <span>

#include "host/core/services/service.hpp"

namespace nolvo::host::services {

std::span<const Command> app_commands();
std::span<const Command> autostart_commands();
std::span<const Command> clipboard_manager_commands();
std::span<const Command> dialog_commands();
std::span<const Command> drag_commands();
std::span<const Command> event_commands();
std::span<const Command> global_shortcut_commands();
std::span<const Command> image_commands();
std::span<const Command> menu_commands();
std::span<const Command> opener_commands();
std::span<const Command> path_commands();
std::span<const Command> resources_commands();
std::span<const Command> store_commands();
std::span<const Command> system_fonts_commands();
std::span<const Command> tray_commands();
std::span<const Command> webview_commands();
std::span<const Command> window_commands();
std::span<const Command> window_state_commands();

}  // namespace nolvo::host::services
