// app: what the program is, and the listeners of app-level events.

#include <array>
#include <map>
#include <mutex>

#include "host/core/app.hpp"
#include "host/core/services/internal/resources.hpp"
#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {
namespace app_info_service {

// The shell's own version, which the interface may ask apart from the program's.
constexpr std::string_view kShellVersion = "1.0.0";

// Listeners by event: the calling window and the channel that hears the event.
struct AppListeners {
  // Held while by_event is searched or changed, because a search and the erase that follows must
  // see the same entries.
  std::mutex mutex;
  // A multimap, so one event can have several listeners, even two equal entries from the same
  // window.
  std::multimap<std::string, std::pair<std::string, OrderedJson>> by_event;
};

IpcReply bundle_type(const Call&) { return OrderedJson(nullptr); }
IpcReply identifier(const Call& call) { return OrderedJson(call.app.context().config.identifier); }
IpcReply name(const Call& call) { return OrderedJson(call.app.context().config.product_name); }
IpcReply version(const Call& call) { return OrderedJson(call.app.context().config.version); }
IpcReply shell_version(const Call&) { return OrderedJson(kShellVersion); }
IpcReply supports_multiple_windows(const Call&) { return OrderedJson(true); }

// Nothing checks for an equal entry, so registering the same handler twice stores it twice.
IpcReply register_listener(const Call& call) {
  Args args(call);
  auto event = args.text("event");
  const OrderedJson& handler = args.any("handler");
  auto listeners = shared_state<AppListeners>(call.app);
  std::lock_guard lock(listeners->mutex);
  // The handler is stored as the page sent it, since remove_listener later compares the whole
  // value and not an id taken from it.
  listeners->by_event.emplace(event, std::pair{call.caller(), handler});
  return OrderedJson(nullptr);
}

// The event narrows the search to its own range, then window and handler must both match, so one
// window cannot remove the listener of another.
IpcReply remove_listener(const Call& call) {
  Args args(call);
  auto event = args.text("event");
  const OrderedJson& handler = args.any("handler");
  auto listeners = shared_state<AppListeners>(call.app);
  std::lock_guard lock(listeners->mutex);
  auto [from, to] = listeners->by_event.equal_range(event);
  for (auto it = from; it != to; ++it) {
    if (it->second.first == call.caller() && it->second.second == handler) {
      // Only one entry goes per call: a handler registered twice needs two removals. The erase
      // invalidates the iterator, so the loop must end here.
      listeners->by_event.erase(it);
      return OrderedJson(nullptr);
    }
  }
  // Reached when the event has no entries or none matches; a second removal of a single listener
  // is therefore an error, not a no-op.
  return fail("listener for " + event + " not found");
}

constexpr std::array kCommands{
    Command{"bundle_type", bundle_type},
    Command{"identifier", identifier},
    Command{"name", name},
    Command{"register_listener", register_listener},
    Command{"remove_listener", remove_listener},
    Command{"shell_version", shell_version},
    Command{"supports_multiple_windows", supports_multiple_windows},
    Command{"version", version},
};

}  // namespace app_info_service

std::span<const Command> app_commands() { return app_info_service::kCommands; }

}  // namespace nolvo::host::services
