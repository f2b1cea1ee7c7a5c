#pragma once
// The GUI host's drag layer: a GTK drag source on the main window's web view offering the
// dragged files as text/uri-list with exactly one action, the picture as a cairo ARGB32 surface
// held at its top-left corner. The call runs a nested main loop and returns when the drag ends.

#include <gtk/gtk.h>

#include <functional>

#include "platform/drag_drop.hpp"

namespace nolvo::host::gtk {

class GtkDragOut final : public platform::DragDrop {
 public:
  // `widget` answers the web view to drag from (null when there is none).
  explicit GtkDragOut(std::function<GtkWidget*()> widget) : widget_(std::move(widget)) {}

  uint32_t do_drag_drop(std::shared_ptr<platform::DataObject> data, platform::DropSource& source, uint32_t allowed,
                        const std::optional<platform::DragImage>& image, uint32_t& effect) override;
  // The pointer's position on the screen, in physical pixels.
  platform::ComResult<platform::ScreenPoint> cursor_pos() override;

 private:
  std::function<GtkWidget*()> widget_;
};

}  // namespace nolvo::host::gtk
