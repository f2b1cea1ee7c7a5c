#pragma once
// The main window's drop target: turns a drag of files or link text into the shell's drag-and-drop
// events and the two URL events. Pure: a host feeds it the drag's data and positions and sends
// the events it returns to the window "main".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace nolvo::host {

inline constexpr std::string_view kDragEnterEvent = "shell://drag-enter";
inline constexpr std::string_view kDragOverEvent = "shell://drag-over";
inline constexpr std::string_view kDragLeaveEvent = "shell://drag-leave";
inline constexpr std::string_view kDragDropEvent = "shell://drag-drop";
inline constexpr std::string_view kUrlDragEnterEvent = "app://url-drag-enter";
inline constexpr std::string_view kUrlDropEvent = "app://url-drop";

// What a drag carries: its file list and its text, each empty when the drag has none.
struct DragData {
  std::vector<std::string> paths;
  std::string text;
};

// Client coordinates of the pointer, in physical pixels.
struct DropPosition {
  double x = 0, y = 0;
};

enum class DropEffect { kNone = 0, kCopy = 1 };

struct DropEvent {
  std::string event;
  OrderedJson payload;  // null for none
};

// The lines of `text` (split at "\n", a "\r" before it removed), trimmed of white space, that
// begin with "http://" or "https://", in order.
std::vector<std::string> dropped_urls(std::string_view text);

class DropTarget {
 public:
  // Each step appends the events to send to `out`. A null `data` is a drag without a data object.
  DropEffect drag_enter(const DragData* data, DropPosition position, std::vector<DropEvent>& out);
  DropEffect drag_over(DropPosition position, std::vector<DropEvent>& out);
  void drag_leave(std::vector<DropEvent>& out);
  DropEffect drop(const DragData* data, DropPosition position, std::vector<DropEvent>& out);

  bool accepted() const { return accepted_; }

 private:
  DropEffect effect_ = DropEffect::kNone;
  bool accepted_ = false;
};

}  // namespace nolvo::host
