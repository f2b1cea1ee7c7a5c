// webview: one web view per window, filling it; its label is the window's.

#include <array>

#include "host/core/app.hpp"
#include "host/core/services/shapes.hpp"
#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {
namespace webview_service {

// Window labels: letters, digits and "-", "/", ":", "_".
bool valid_label(std::string_view label) {
  // The length is counted in bytes, from 1 to 128.
  if (label.empty() || label.size() > 128) return false;
  for (char c : label) {
    // Plain ranges keep the locale out of it, and the bytes of non-ASCII letters fall outside all
    // of them.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Builds the window in layers: the built-in defaults, then the configured window with the same
// label if there is one, then the call's arguments. A window configured as 800 by 600 and called
// with only width 1000 opens at 1000 by 600.
IpcReply create_webview_window(const Call& call) {
  Args args(call);
  auto label = args.text("label");
  if (!valid_label(label)) return args.error("label", "invalid value: letters, digits, '-', '/', ':' and '_' only");
  if (call.app.window(label)) return fail("a window with label `" + label + "` already exists");
  config::WindowConfig w;
  for (const auto& configured : call.app.context().config.windows) {
    if (configured.label == label) w = configured;
  }
  w.label = label;
  auto url = args.optional_text("url");
  if (url) w.url = *url;
  auto title = args.optional_text("title");
  if (title) w.title = *title;
  for (auto [key, target] : {std::pair{"width", &w.width}, std::pair{"height", &w.height}}) {
    auto v = args.optional_whole(key);
    if (v) *target = *v;
  }
  // Unlike url, title and size, this does not fall back to the configuration: a missing flag means
  // visible, even for a window configured as hidden.
  auto visible = args.flag("visible", true);
  w.visible = visible;
  // Set whatever the configuration holds, since this call asks for the window now.
  w.create = true;
  return answer(call.app.window_system().open_window(w));
}

IpcReply get_all_webviews(const Call& call) {
  OrderedJson out = OrderedJson::array();
  for (const auto& w : call.app.windows()) out.push_back(OrderedJson{{"label", w.label}, {"windowLabel", w.label}});
  return out;
}

// The check shared by the commands below that act on a single web view; it answers the label so
// they can pass it on.
Result<std::string> existing(const Call& call) {
  auto label = Args(call).label();
  if (!call.app.window(label)) return fail("webview " + label + " not found");
  return label;
}

IpcReply toggle_devtools(const Call& call) {
  auto label = must(existing(call));
  return answer(call.app.window_system().toggle_devtools(label));
}

IpcReply set_webview_zoom(const Call& call) {
  Args args(call);
  auto value = args.number("value");
  // Both bounds are accepted. The factor is tested before the label, so a bad factor is what gets
  // reported when both are wrong.
  if (value < 0.2 || value > 10) return args.error("value", "invalid value: expected a factor from 0.2 to 10");
  auto label = must(existing(call));
  return answer(call.app.window_system().set_zoom(label, value));
}

IpcReply webview_position(const Call& call) {
  // The position is constant because the view fills its window; the lookup is there so that an
  // unknown label still fails.
  auto label = must(existing(call));
  return position_json({0, 0});
}

IpcReply webview_size(const Call& call) {
  auto label = must(existing(call));
  // The view fills the window, so the window's inner size is the view's size.
  auto size = call.app.window_system().inner_size(label);
  if (!size) return forward_error(size);
  return size_json(*size);
}

constexpr std::array kCommands{
    Command{"create_webview_window", create_webview_window},
    Command{"get_all_webviews", get_all_webviews},
    Command{"internal_toggle_devtools", toggle_devtools},
    Command{"set_webview_zoom", set_webview_zoom},
    Command{"webview_position", webview_position},
    Command{"webview_size", webview_size},
};

}  // namespace webview_service

std::span<const Command> webview_commands() { return webview_service::kCommands; }

}  // namespace nolvo::host::services
