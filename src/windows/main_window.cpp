/*
 * Drives the main window through the host's window system. At start the saved frame is put back,
 * fitted into the work area, and only then maximized or made full-screen. The later actions first
 * check that the window exists. Failures are dropped or written to standard error, so no public
 * function hands one to its caller.
 */
#include "src/windows/main_window.hpp"

#include <cstdio>
#include <string>

#include "src/windows/internal/frame_fit.hpp"

namespace nolvo::windows {
namespace {

void report(const char* what, const std::string& cause) { std::fprintf(stderr, "%s: %s\n", what, cause.c_str()); }

// The configured logical size of the window `label`; 1280 x 720 when none is configured.
std::pair<double, double> configured_size(const host::AppHandle& app, std::string_view label) {
  for (const auto& w : app.context().config.windows) {
    if (w.label == label) return {w.width, w.height};
  }
  return {1280, 720};
}

Result<void> fit_into_work_area(const host::AppHandle& app) {
  host::WindowSystem& ws = app.window_system();
  auto monitor = ws.current_monitor(kMainWindow);
  if (!monitor) return forward_error(monitor);
  // A successful query can still hold no monitor, so errors and empty answers are checked apart.
  // The primary monitor then stands in; without one the frame stays as it is, which is not an
  // error.
  if (!*monitor) {
    monitor = ws.primary_monitor();
    if (!monitor) return forward_error(monitor);
    if (!*monitor) return {};
  }
  WorkArea area{(*monitor)->work_position, (*monitor)->work_size};
  auto inner = ws.inner_size(kMainWindow);
  if (!inner) return forward_error(inner);
  auto [width, height] = configured_size(app, kMainWindow);
  auto target = fit_size(*inner, width, height, (*monitor)->scale_factor, area);
  if (!target) return {};
  if (auto r = ws.set_inner_size(kMainWindow, *target); !r) return r;
  // Read after the resize, as centring needs the new outer size and not the one the window had
  // before.
  auto outer = ws.outer_size(kMainWindow);
  if (!outer) return forward_error(outer);
  return ws.set_outer_position(kMainWindow, centre_position(*outer, area));
}

}  // namespace

void show_and_focus_main_window(const host::AppHandle& app) {
  if (!app.window(kMainWindow)) return;
  (void)app.window_system().show_window(kMainWindow);
  (void)app.window_system().focus_window(kMainWindow);
}

void bring_main_window_to_front(const host::AppHandle& app) {
  if (!app.window(kMainWindow)) return;
  host::WindowSystem& ws = app.window_system();
  // A failed query counts as neither focused nor minimized, so the window is still shown and
  // focused.
  bool focused = ws.is_focused(kMainWindow).value_or(false);
  bool minimized = ws.is_minimized(kMainWindow).value_or(false);
  if (minimized) {
    (void)ws.unminimize_window(kMainWindow);
    show_and_focus_main_window(app);
  } else if (!focused) {
    show_and_focus_main_window(app);
  }
}

void reload_webview(const host::AppHandle& app) {
  if (!app.window(kMainWindow)) {
    std::fputs("Main window not found\n", stderr);
    return;
  }
  if (auto r = app.window_system().reload_webview(kMainWindow); !r) report("Failed to reload window", r.error().message);
}

void restore_main_window_frame(const host::AppHandle& app) {
  host::WindowSystem& ws = app.window_system();
  // A failure in one step is reported and the next still runs: the fit works on whatever frame the
  // window has by then.
  if (auto r = ws.restore_window_state(kMainWindow, host::RestoreState::kFrame); !r) {
    report("Failed to restore main window frame", r.error().message);
  }
  if (auto r = fit_into_work_area(app); !r) report("Failed to fit main window into the work area", r.error().message);
  // Comes last so that the fit measures and moves the plain frame, not a window that is already
  // maximized or full-screen.
  if (auto r = ws.restore_window_state(kMainWindow, host::RestoreState::kMaximizedAndFullscreen); !r) {
    report("Failed to restore main window state", r.error().message);
  }
}

}  // namespace nolvo::windows
