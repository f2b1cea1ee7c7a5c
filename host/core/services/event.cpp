// event: the page's own events, sent through the host like the program's.

#include <array>
#include <map>
#include <mutex>

#include "host/core/app.hpp"
#include "host/core/services/internal/resources.hpp"
#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {
namespace event_service {

// Listener ids handed to the pages; the pages deliver events to their listeners themselves.
struct EventListeners {
  std::mutex mutex;
  // Ids start at 1 and only count up, so the id of a removed listener is not handed out again.
  uint64_t next = 1;
  std::map<uint64_t, std::pair<std::string, std::string>> by_id;  // id -> (window, event)
};

// Event names: letters, digits and "-", "/", ":", "_".
Result<std::string> event_name(const Args& args) {
  auto event = args.text("event");
  // The loop below would accept an empty name, so it is refused separately.
  if (event.empty()) return args.error("event", "invalid value: an empty event name");
  for (char c : event) {
    // The ranges are spelled out in ASCII, so the result does not depend on the locale and each
    // byte of a non-ASCII character is refused: "user:saved/1" passes, "a b" does not.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return args.error("event", "invalid value: letters, digits, '-', '/', ':' and '_' only");
  }
  return event;
}

// An absent payload is sent as null, so an event without data still carries a value.
OrderedJson payload_of(const Args& args) {
  const OrderedJson* payload = args.find("payload");
  return payload ? *payload : OrderedJson(nullptr);
}

IpcReply emit(const Call& call) {
  Args args(call);
  auto event = must(event_name(args));
  call.app.emit(event, payload_of(args));
  return OrderedJson(nullptr);
}

// Differs from emit in naming a target; the event name follows the same rules.
IpcReply emit_to(const Call& call) {
  Args args(call);
  auto target = args.text("target");
  auto event = must(event_name(args));
  call.app.emit_to(target, event, payload_of(args));
  return OrderedJson(nullptr);
}

// Only records who listens to what and returns the new id, which the page passes back as "eventId"
// to unlisten.
IpcReply listen(const Call& call) {
  Args args(call);
  auto event = must(event_name(args));
  auto listeners = shared_state<EventListeners>(call.app);
  std::lock_guard lock(listeners->mutex);
  // Taken under the lock, so two calls at once cannot get the same id.
  uint64_t id = listeners->next++;
  listeners->by_id.emplace(id, std::pair{call.caller(), event});
  return OrderedJson(id);
}

// The event name must be valid, but the id alone selects the entry.
IpcReply unlisten(const Call& call) {
  Args args(call);
  auto event = must(event_name(args));
  auto id = args.whole("eventId");
  auto listeners = shared_state<EventListeners>(call.app);
  std::lock_guard lock(listeners->mutex);
  // Erasing an unknown id does nothing, so calling this twice with one id succeeds both times.
  listeners->by_id.erase(id);
  return OrderedJson(nullptr);
}

constexpr std::array kCommands{
    Command{"emit", emit},
    Command{"emit_to", emit_to},
    Command{"listen", listen},
    Command{"unlisten", unlisten},
};

}  // namespace event_service

std::span<const Command> event_commands() { return event_service::kCommands; }

}  // namespace nolvo::host::services
