#pragma once
// The active window of an X11 desktop, from the window manager's hints.

#include <optional>
#include <string>

#include "host/core/windowing.hpp"

namespace nolvo::host::gtk {

// The window named by the root window's _NET_ACTIVE_WINDOW on `display` (an X display name),
// with its _NET_WM_NAME (else WM_NAME) and _NET_WM_PID. Uses a connection of its own, so any
// thread may call it; a legacy WM_NAME is taken as it stands. Nothing when the display cannot be opened or no window is active.
std::optional<ForegroundWindow> x11_foreground(const std::string& display);

}  // namespace nolvo::host::gtk
