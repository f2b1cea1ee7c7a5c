// window: the windows of the shell, by label (default: the calling window).

#include <array>

#include "host/core/app.hpp"
#include "host/core/services/shapes.hpp"
#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {
namespace window_service {

WindowSystem& ws(const Call& call) { return call.app.window_system(); }

// The label of an existing window.
Result<std::string> window_label(const Call& call) {
  auto label = Args(call).label();
  if (!call.app.window(label)) return fail("window " + label + " not found");
  return label;
}

// Runs `action` on the window named by the call, answering its result through `to_json`.
template <class Action>
IpcReply on_window(const Call& call, Action action) {
  // The window is looked up before the action runs, so an unknown label fails here and the actions
  // need no check of their own.
  auto label = must(window_label(call));
  auto done = action(label);
  if (!done) return forward_error(done);
  // Chosen at compile time from the type the action returns: Result<void> answers null, while
  // Result<bool> answers true or false. The branch not taken is never instantiated, which is
  // needed because a void result has no value to turn into JSON.
  if constexpr (std::is_void_v<typename decltype(done)::value_type>) {
    return OrderedJson(nullptr);
  } else {
    return OrderedJson(*done);
  }
}

// Being on no monitor is a valid answer, given as null, and not an error.
OrderedJson optional_monitor(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : OrderedJson(nullptr); }

// A flag of the window's configuration; windows made at run time have the defaults.
template <class Flag>
IpcReply config_flag(const Call& call, Flag flag) {
  // Answers from the configuration and not from the live window, but the window must exist, so a
  // configured window that is not open gives an error.
  auto label = must(window_label(call));
  for (const auto& w : call.app.context().config.windows) {
    if (w.label == label) return OrderedJson(flag(w));
  }
  return OrderedJson(flag(config::WindowConfig{}));
}

IpcReply available_monitors(const Call& call) {
  auto all = ws(call).monitors();
  if (!all) return forward_error(all);
  OrderedJson out = OrderedJson::array();
  for (const auto& m : *all) out.push_back(monitor_json(m));
  return out;
}

// Places the window in the middle of the work area of its monitor, or of the primary monitor when
// it is on none.
IpcReply center(const Call& call) {
  return on_window(call, [&](const std::string& label) -> Result<void> {
    auto monitor = ws(call).current_monitor(label);
    if (!monitor) return forward_error(monitor);
    // There are two levels here: the Result tells whether the query failed, the optional inside it
    // whether there is a monitor. Only an empty optional leads to the fallback; a failed query
    // ends the call above.
    if (!*monitor) {
      monitor = ws(call).primary_monitor();
      if (!monitor) return forward_error(monitor);
      if (!*monitor) return fail("window " + label + " is on no monitor");
    }
    // The outer size is the one to measure, because the result is set as the outer position.
    auto size = ws(call).outer_size(label);
    if (!size) return forward_error(size);
    const Monitor& m = **monitor;
    // The difference is taken as a signed 64-bit number because it can be negative. With a work
    // area at x 0 and 1920 wide, a window 800 wide lands at 560, and one 2000 wide at -40,
    // sticking out equally on both sides.
    int64_t x = m.work_position.x + (static_cast<int64_t>(m.work_size.width) - size->width) / 2;
    // The work area's own offset is added, so with y 40 and height 1040 a window 600 high lands at
    // 40 + 220 = 260.
    int64_t y = m.work_position.y + (static_cast<int64_t>(m.work_size.height) - size->height) / 2;
    return ws(call).set_outer_position(label, {static_cast<int32_t>(x), static_cast<int32_t>(y)});
  });
}

// This and destroy differ only in the window system call they make; what sets the two apart is
// decided there.
IpcReply close(const Call& call) { return on_window(call, [&](const std::string& l) { return ws(call).close_window(l); }); }
IpcReply destroy(const Call& call) {
  return on_window(call, [&](const std::string& l) { return ws(call).destroy_window(l); });
}

// Does the lookup itself instead of using on_window, because the optional monitor has to go
// through optional_monitor to become JSON.
IpcReply current_monitor(const Call& call) {
  auto label = must(window_label(call));
  auto m = ws(call).current_monitor(label);
  if (!m) return forward_error(m);
  return optional_monitor(*m);
}

IpcReply primary_monitor(const Call& call) {
  auto m = ws(call).primary_monitor();
  if (!m) return forward_error(m);
  return optional_monitor(*m);
}

// Answers the first monitor in the window system's order that contains the point. It takes no
// window label.
IpcReply monitor_from_point(const Call& call) {
  Args args(call);
  auto x = args.number("x");
  auto y = args.number("y");
  auto all = ws(call).monitors();
  if (!all) return forward_error(all);
  for (const auto& m : *all) {
    // Added as doubles, so a large position plus a size cannot overflow an integer, and the edges
    // compare directly with x and y.
    double right = static_cast<double>(m.position.x) + m.size.width;
    double bottom = static_cast<double>(m.position.y) + m.size.height;
    // The left and top edges belong to the monitor, the right and bottom ones do not. With two
    // monitors 1920 wide side by side from x 0, x 1919 is on the first and x 1920 only on the
    // second.
    if (x >= m.position.x && x < right && y >= m.position.y && y < bottom) return monitor_json(m);
  }
  // The point lies in no monitor's area, for example in a gap between monitors of different
  // heights.
  return OrderedJson(nullptr);
}

IpcReply cursor_position(const Call& call) {
  auto at = ws(call).cursor_position();
  if (!at) return forward_error(at);
  return position_json(*at);
}

IpcReply get_all_windows(const Call& call) {
  OrderedJson out = OrderedJson::array();
  // Plain label strings, unlike get_all_webviews, which answers an object for each window.
  for (const auto& w : call.app.windows()) out.push_back(w.label);
  return out;
}

IpcReply hide(const Call& call) { return on_window(call, [&](const std::string& l) { return ws(call).hide_window(l); }); }
IpcReply show(const Call& call) { return on_window(call, [&](const std::string& l) { return ws(call).show_window(l); }); }
IpcReply minimize(const Call& call) {
  return on_window(call, [&](const std::string& l) { return ws(call).minimize_window(l); });
}
IpcReply unminimize(const Call& call) {
  return on_window(call, [&](const std::string& l) { return ws(call).unminimize_window(l); });
}
IpcReply set_focus(const Call& call) {
  return on_window(call, [&](const std::string& l) { return ws(call).focus_window(l); });
}
IpcReply start_dragging(const Call& call) {
  return on_window(call, [&](const std::string& l) { return ws(call).start_window_drag(l); });
}
IpcReply toggle_maximize(const Call& call) {
  return on_window(call, [&](const std::string& l) -> Result<void> {
    // The present state is asked for first and its opposite set; if the question fails, the window
    // is left as it is.
    auto maximized = ws(call).is_maximized(l);
    if (!maximized) return forward_error(maximized);
    return ws(call).set_maximized(l, !*maximized);
  });
}

// Shared by inner_size and outer_size; the flag only picks which size is asked for.
IpcReply size_of(const Call& call, bool inner) {
  auto label = must(window_label(call));
  auto size = inner ? ws(call).inner_size(label) : ws(call).outer_size(label);
  if (!size) return forward_error(size);
  return size_json(*size);
}
IpcReply inner_size(const Call& call) { return size_of(call, true); }
IpcReply outer_size(const Call& call) { return size_of(call, false); }

// The counterpart of size_of for positions, with the same meaning of the flag.
IpcReply position_of(const Call& call, bool inner) {
  auto label = must(window_label(call));
  auto at = inner ? ws(call).inner_position(label) : ws(call).outer_position(label);
  if (!at) return forward_error(at);
  return position_json(*at);
}
IpcReply inner_position(const Call& call) { return position_of(call, true); }
IpcReply outer_position(const Call& call) { return position_of(call, false); }

IpcReply is_focused(const Call& call) { return on_window(call, [&](const std::string& l) { return ws(call).is_focused(l); }); }
IpcReply is_minimized(const Call& call) {
  return on_window(call, [&](const std::string& l) { return ws(call).is_minimized(l); });
}
IpcReply is_maximized(const Call& call) {
  return on_window(call, [&](const std::string& l) { return ws(call).is_maximized(l); });
}
IpcReply is_fullscreen(const Call& call) {
  return on_window(call, [&](const std::string& l) { return ws(call).is_fullscreen(l); });
}
IpcReply is_visible(const Call& call) {
  // Visibility comes from the app's own record of the window, where the queries above ask the
  // window system. The dereference relies on the lookup on_window has just made, and the stated
  // return type gives on_window the Result it expects.
  return on_window(call, [&](const std::string& l) -> Result<bool> { return call.app.window(l)->visible; });
}

// This and the flags below report what the window was configured with, so a change made to the
// live window does not show in them.
IpcReply is_always_on_top(const Call& call) { return config_flag(call, [](const config::WindowConfig& w) { return w.always_on_top; }); }
IpcReply is_closable(const Call& call) { return config_flag(call, [](const config::WindowConfig& w) { return w.closable; }); }
IpcReply is_decorated(const Call& call) { return config_flag(call, [](const config::WindowConfig& w) { return w.decorations; }); }
// Ignores the configuration and answers true; going through config_flag keeps the error for an
// unknown label.
IpcReply is_enabled(const Call& call) { return config_flag(call, [](const config::WindowConfig&) { return true; }); }
IpcReply is_maximizable(const Call& call) { return config_flag(call, [](const config::WindowConfig& w) { return w.maximizable; }); }
IpcReply is_minimizable(const Call& call) { return config_flag(call, [](const config::WindowConfig& w) { return w.minimizable; }); }
IpcReply is_resizable(const Call& call) { return config_flag(call, [](const config::WindowConfig& w) { return w.resizable; }); }

IpcReply scale_factor(const Call& call) {
  auto label = must(window_label(call));
  auto m = ws(call).current_monitor(label);
  if (!m) return forward_error(m);
  // A window on no monitor answers 1.0, so the caller gets a usable factor; a failed query is
  // still an error.
  return OrderedJson(*m ? (*m)->scale_factor : 1.0);
}

IpcReply set_fullscreen(const Call& call) {
  // Without the argument the call turns fullscreen on; leaving it takes an explicit false.
  auto on = Args(call).flag("fullscreen", true);
  return on_window(call, [&](const std::string& l) { return ws(call).set_fullscreen(l, on); });
}

IpcReply set_size(const Call& call) {
  Args args(call);
  auto width = args.whole("width");
  auto height = args.whole("height");
  // Refused before the window is looked up. When both are 0 the error names width.
  if (width == 0 || height == 0) return args.error(width == 0 ? "width" : "height", "invalid value: expected at least 1");
  // Sets the inner size, so the numbers correspond to what inner_size answers, not outer_size.
  return on_window(call, [&](const std::string& l) { return ws(call).set_inner_size(l, {width, height}); });
}

IpcReply set_position(const Call& call) {
  Args args(call);
  auto x = args.coordinate("x");
  auto y = args.coordinate("y");
  // Moves the window by its outer position, the one outer_position reads.
  return on_window(call, [&](const std::string& l) { return ws(call).set_outer_position(l, {x, y}); });
}

IpcReply set_title(const Call& call) {
  auto title = Args(call).text("title");
  return on_window(call, [&](const std::string& l) { return ws(call).set_title(l, title); });
}

IpcReply title(const Call& call) { return on_window(call, [&](const std::string& l) { return ws(call).title(l); }); }

IpcReply theme(const Call& call) {
  auto label = must(window_label(call));
  auto theme = ws(call).theme(label);
  if (!theme) return forward_error(theme);
  // The first dereference opens the Result, the second the optional in it; a window without a
  // theme answers null.
  return *theme ? OrderedJson(**theme) : OrderedJson(nullptr);
}

// Two names lead to toggle_maximize, so a change to it affects both. activity_name and
// scene_identifier have entries too, answered by not_supported.
constexpr std::array kCommands{
    Command{"activity_name", not_supported},
    Command{"available_monitors", available_monitors},
    Command{"center", center},
    Command{"close", close},
    Command{"current_monitor", current_monitor},
    Command{"cursor_position", cursor_position},
    Command{"destroy", destroy},
    Command{"get_all_windows", get_all_windows},
    Command{"hide", hide},
    Command{"inner_position", inner_position},
    Command{"inner_size", inner_size},
    Command{"internal_toggle_maximize", toggle_maximize},
    Command{"is_always_on_top", is_always_on_top},
    Command{"is_closable", is_closable},
    Command{"is_decorated", is_decorated},
    Command{"is_enabled", is_enabled},
    Command{"is_focused", is_focused},
    Command{"is_fullscreen", is_fullscreen},
    Command{"is_maximizable", is_maximizable},
    Command{"is_maximized", is_maximized},
    Command{"is_minimizable", is_minimizable},
    Command{"is_minimized", is_minimized},
    Command{"is_resizable", is_resizable},
    Command{"is_visible", is_visible},
    Command{"minimize", minimize},
    Command{"monitor_from_point", monitor_from_point},
    Command{"outer_position", outer_position},
    Command{"outer_size", outer_size},
    Command{"primary_monitor", primary_monitor},
    Command{"scale_factor", scale_factor},
    Command{"scene_identifier", not_supported},
    Command{"set_focus", set_focus},
    Command{"set_fullscreen", set_fullscreen},
    // Not granted to any window; the GUI host's tests call it through the table.
    Command{"set_position", set_position},
    Command{"set_size", set_size},
    Command{"set_title", set_title},
    Command{"show", show},
    Command{"start_dragging", start_dragging},
    Command{"theme", theme},
    Command{"title", title},
    Command{"toggle_maximize", toggle_maximize},
    Command{"unminimize", unminimize},
};

}  // namespace window_service

// The span points into a constexpr array with static storage, so it stays valid for as long as the
// program runs.
std::span<const Command> window_commands() { return window_service::kCommands; }

}  // namespace nolvo::host::services
