#pragma once
// Dragging files out of the window: prepares the paths, builds the data object and drop source,
// loads the picture, runs the host's drag and reports where and how it ended.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/drag_drop.hpp"
#include "platform/shell_namespace.hpp"
#include "src/drag_out/internal/drag_error.hpp"

namespace nolvo::drag_out {

enum class DragMode { kCopy, kMove };

// A list of file paths, or a data item (whose content this platform does not use).
struct DataItem {};
using DraggedItem = std::variant<std::vector<std::string>, DataItem>;

// Encoded image bytes, or the path of an image file.
struct ImageBytes {
  std::string bytes;
};
struct ImagePath {
  std::string path;
};
using DragImageSource = std::variant<ImageBytes, ImagePath>;

struct DragOutcome {
  bool dropped = false;  // "Dropped", else "Cancel"
  platform::ScreenPoint cursor;
};

// A dragged path prepared for the shell: its canonical form (the path itself when it cannot be
// resolved) and that form as text (invalid UTF-8 replaced).
struct PreparedPath {
  std::string resolved;
  std::string shell_text;
};
PreparedPath prepare_drag_path(std::string_view path);

// The picture of a PNG or JPEG as premultiplied BGRA; nothing when it cannot be decoded.
std::optional<platform::DragImage> load_drag_image(const DragImageSource& source);

// RGBA to premultiplied BGRA, in place of each pixel.
void premultiply_to_bgra(std::vector<uint8_t>& pixels);

// Runs one drag on `layer` (null: "unsupported window handle"). `on_outcome` is called once,
// before success is answered, never on failure. A data item drags the current folder with a
// source that only cancels.
DragResult<void> start_native_drag(platform::DragDrop* layer, platform::ShellNamespace& shell,
                                   const DraggedItem& item, const std::optional<DragImageSource>& image,
                                   const std::function<void(const DragOutcome&)>& on_outcome, DragMode mode);

}  // namespace nolvo::drag_out
