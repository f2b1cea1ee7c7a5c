#pragma once
// The main window: showing, bringing to the front, reloading and the frame restored at start.

#include "host/core/app.hpp"

namespace nolvo::windows {

inline constexpr std::string_view kMainWindow = "main";

// Shows "main" and gives it the focus; failures are ignored, a missing window is nothing.
void show_and_focus_main_window(const host::AppHandle& app);

// Restores "main" when minimized, and shows and focuses it unless it already has the focus.
void bring_main_window_to_front(const host::AppHandle& app);

// Reloads the web view of "main"; problems are written to standard error.
void reload_webview(const host::AppHandle& app);

// Puts back the saved frame of "main", fits it into its monitor's work area and then puts back
// its maximized and full-screen state; problems are written to standard error.
void restore_main_window_frame(const host::AppHandle& app);

}  // namespace nolvo::windows
