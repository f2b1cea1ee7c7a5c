#pragma once
// Window events: closing hides a window instead of destroying it.

#include <string_view>

#include "host/core/app.hpp"

namespace nolvo::windows {

// Close on "main" hides it; close on "quick-view" or "print-view" hides it and tells "main"
// ("print-view" is told first). The close is prevented in all three cases.
host::EventResponse handle_window_event(const host::AppHandle& app, std::string_view label, std::string_view event);

// Hides the PDF viewer's more-settings button in the auxiliary windows. This platform's web view
// has no such button, so only the window check remains.
void configure_webview_hide_pdf_more_settings(std::string_view window);

}  // namespace nolvo::windows
