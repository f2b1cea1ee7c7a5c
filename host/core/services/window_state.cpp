// window-state: the saved frames of the windows, kept by the host.

#include <array>

#include "host/core/app.hpp"
#include "host/core/builder.hpp"
#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {
namespace window_state_service {

IpcReply filename(const Call& call) {
  std::string file = ".window-state.json";
  if (auto services = call.app.state<RegisteredServices>()) {
    if (const ServiceRegistration* ws = services->find(ServiceKind::kWindowState)) {
      // The default name gives way only when the service state exists, window-state is registered
      // in it, and its settings hold "file" as a JSON string; a number or null there keeps
      // ".window-state.json".
      if (auto it = ws->settings.find("file"); it != ws->settings.end() && it->is_string()) file = it->get<std::string>();
    }
  }
  return OrderedJson(file);
}

// "flags": the properties to put back ("size", "position", "maximized", "fullscreen", ...);
// absent: all of them.
IpcReply restore_state(const Call& call) {
  Args args(call);
  auto label = args.text("label");
  if (!call.app.window(label)) return fail("window " + label + " not found");
  bool frame = true, states = true;
  if (args.find("flags")) {
    auto flags = args.texts("flags");
    // A list that is present starts from nothing and each flag switches on a whole group: ["size"]
    // leads to the same kFrame request as ["position"], and ["visible"] passes the check but
    // requests nothing.
    frame = states = false;
    for (const auto& f : flags) {
      if (f == "size" || f == "position") {
        frame = true;
      } else if (f == "maximized" || f == "fullscreen") {
        states = true;
      } else if (f != "decorations" && f != "visible") {
        // Returns before the window system is touched, so one unknown name in the list leaves the
        // window as it was.
        return args.error("flags", "unknown flag " + f);
      }
    }
  }
  WindowSystem& ws = call.app.window_system();
  if (frame) {
    // The frame goes first and a failure ends the command, so the states are then not attempted; a
    // failure of the second step leaves the frame already restored.
    if (auto done = ws.restore_window_state(label, RestoreState::kFrame); !done) return forward_error(done);
  }
  if (states) {
    if (auto done = ws.restore_window_state(label, RestoreState::kMaximizedAndFullscreen); !done) return forward_error(done);
  }
  return OrderedJson(nullptr);
}

IpcReply save_window_state(const Call& call) { return answer(call.app.window_system().save_window_states()); }

constexpr std::array kCommands{
    Command{"filename", filename},
    Command{"restore_state", restore_state},
    Command{"save_window_state", save_window_state},
};

}  // namespace window_state_service

std::span<const Command> window_state_commands() { return window_state_service::kCommands; }

}  // namespace nolvo::host::services
