// drag: dragging files out of the window, through the drag-out code start-up manages.

#include <array>

#include "host/core/app.hpp"
#include "host/core/services/internal/tables.hpp"
#include "host/core/shell_services.hpp"

namespace nolvo::host::services {
namespace drag_service {

// start_drag: item, image, options.mode and the channel onEvent, which hears the outcome.
IpcReply start_drag(const Call& call) {
  // All arguments are checked before the service is looked up or a drag begins, so a malformed
  // call has no effect.
  Args args(call);
  const OrderedJson* item = args.find("item");
  if (!item) return args.error("item", "command start_drag missing required key item");
  // An array must hold only strings, checked below; an object is handed on as it is, without a
  // look at its members.
  if (!item->is_array() && !item->is_object()) return args.error("item", "data did not match any variant");
  DragOutCall drag;
  drag.item = *item;
  if (item->is_array()) {
    for (const OrderedJson& path : *item) {
      if (!path.is_string()) return args.error("item", "data did not match any variant");
    }
  }
  auto image = args.optional_text("image");
  drag.image = image;
  // Options that are absent or not an object, and a null mode, leave drag.mode as DragOutCall
  // initialises it.
  if (const OrderedJson* options = args.find("options"); options && options->is_object()) {
    if (auto mode = options->find("mode"); mode != options->end() && !mode->is_null()) {
      // A mode that is not a string, such as 1, equals neither text and is refused here, so the
      // conversion below always meets a string.
      if (*mode != "copy" && *mode != "move") return args.error("options", "unknown variant, expected `copy` or `move`");
      drag.mode = mode->get<std::string>();
    }
  }
  const OrderedJson* channel = args.find("onEvent");
  if (!channel) return args.error("onEvent", "command start_drag missing required key onEvent");
  std::shared_ptr<DragOutService> service = call.app.state<DragOutService>();
  // A service whose start is unset is treated like no service at all.
  if (!service || !service->start) return fail("the drag-out service is not registered");
  OrderedJson id = channel_id(*channel);
  std::string target = call.caller();
  const AppHandle& app = call.app;
  // Outcomes go to the window that asked, on its own channel. The callback borrows target, id and
  // app by reference, so it can be used only while this call is still running.
  Result<void> done = service->start(drag, [&](OrderedJson outcome) { app.send_channel(target, id, outcome); });
  return answer(done);
}

constexpr std::array kCommands{Command{"start_drag", start_drag}};

}  // namespace drag_service

std::span<const Command> drag_commands() { return drag_service::kCommands; }

}  // namespace nolvo::host::services
