/*
 * Connects the host's drag-out call to the native drag. The returned service converts the item,
 * image and mode, starts the drag on the installed layer and passes the outcome to the caller's
 * report function as JSON; a failed start comes back as an error text.
 */
#include "src/drag_out/drag_plugin.hpp"

#include "base/base64.hpp"
#include "platform/shell_menus.hpp"
#include "src/drag_out/internal/native_drag.hpp"

namespace nolvo::drag_out {
namespace {

constexpr std::string_view kPngDataUrl = "data:image/png;base64,";

// A PNG data URL becomes decoded bytes, while other text such as "/tmp/a.png" is taken as a path.
std::optional<DragImageSource> image_source(const std::optional<std::string>& image) {
  if (!image) return std::nullopt;
  if (image->starts_with(kPngDataUrl)) {
    // Text that is not base64 gives bytes no decoder takes: a drag without a picture.
    std::optional<std::string> bytes = base64_decode(std::string_view(*image).substr(kPngDataUrl.size()));
    return ImageBytes{bytes.value_or(std::string())};
  }
  return ImagePath{*image};
}

OrderedJson outcome_message(const DragOutcome& outcome) {
  OrderedJson message;
  message["result"] = outcome.dropped ? "Dropped" : "Cancel";
  message["cursorPos"] = OrderedJson{{"x", outcome.cursor.x}, {"y", outcome.cursor.y}};
  return message;
}

}  // namespace

host::DragOutService drag_out_service() {
  return host::DragOutService{[](const host::DragOutCall& call, const std::function<void(OrderedJson)>& report) {
    DraggedItem item = DataItem{};
    // An array is a list of file paths; anything else stays a DataItem.
    if (call.item.is_array()) item = call.item.get<std::vector<std::string>>();
    // Any mode other than "move" means copy.
    DragMode mode = call.mode == "move" ? DragMode::kMove : DragMode::kCopy;
    DragResult<void> done =
        start_native_drag(platform::installed_drag_drop(), platform::shell_backend().names, item,
                          image_source(call.image),
                          [&](const DragOutcome& outcome) { report(outcome_message(outcome)); }, mode);
    if (!done) return Result<void>(fail(done.error().text));
    return Result<void>();
  }};
}

}  // namespace nolvo::drag_out
