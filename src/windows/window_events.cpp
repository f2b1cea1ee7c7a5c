#include "src/windows/window_events.hpp"

#include "base/json.hpp"
#include "src/lan_share/server.hpp"
#include "src/windows/main_window.hpp"

namespace nolvo::windows {

host::EventResponse handle_window_event(const host::AppHandle& app, std::string_view label, std::string_view event) {
  // Nothing waits for the share's stop: the process may end before it is done.
  if (event == "destroyed" && label == kMainWindow) lan_share::spawn_stop_lan_share_on_exit();
  if (event != "close-requested") return host::EventResponse::kProceed;
  if (label == kMainWindow) {
    (void)app.window_system().hide_window(label);
    return host::EventResponse::kPrevent;
  }
  if (label == "quick-view" || label == "print-view") {
    if (label == "print-view") app.emit_to("print-view", "print-view:native-close-requested", OrderedJson(nullptr));
    (void)app.window_system().hide_window(label);
    app.emit_to(kMainWindow, "auxiliary-window:release", OrderedJson{{"label", label}});
    return host::EventResponse::kPrevent;
  }
  return host::EventResponse::kProceed;
}

void configure_webview_hide_pdf_more_settings(std::string_view window) {
  if (window != "print-view" && window != "quick-view") return;
  // WebKitGTK's PDF viewer shows no more-settings button: nothing to hide.
}

}  // namespace nolvo::windows
