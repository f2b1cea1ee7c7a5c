#pragma once
// Global shortcuts registered by the interface; the host grabs them for the whole desktop.

#include <optional>
#include <string_view>

#include "host/core/windowing.hpp"

namespace nolvo::host {
class AppHandle;
}

namespace nolvo::host::services {

// "CmdOrCtrl+Shift+K", "Alt+F4", "Super+Space": modifiers and one key, any ASCII case; nothing
// when the text is not a shortcut.
std::optional<Shortcut> parse_shortcut(std::string_view text);

// A registered shortcut was pressed (or released): the handler channel of the window that
// registered it hears {"shortcut": "Ctrl+Shift+K", "state": "Pressed" | "Released"}. False when
// the shortcut is not registered.
bool shortcut_event(const AppHandle& app, const Shortcut& shortcut, bool pressed);

}  // namespace nolvo::host::services
