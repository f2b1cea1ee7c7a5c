#pragma once
// The headless host's drag layer: a drag out of the window ends as the last "drag-out" message
// scripted (a drop or a cancel, at a cursor position) and is written as one line.

#include <functional>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "platform/drag_drop.hpp"

namespace nolvo::host {

class ScriptedDragOut final : public platform::DragDrop {
 public:
  explicit ScriptedDragOut(std::function<void(const OrderedJson&)> write_line) : write_line_(std::move(write_line)) {}

  // {"op":"drag-out","result":"drop"|"cancel","cursor":{"x":..,"y":..}} scripts the next drag; an
  // empty text when the message is good, else the complaint.
  std::string script(const OrderedJson& message);

  // Writes {"op":"drag-out","effect":allowed,"uris":[...],"image":{"width","height"}|null}, then
  // ends the drag as scripted (unscripted: Escape at 0,0): released, the source decides.
  uint32_t do_drag_drop(std::shared_ptr<platform::DataObject> data, platform::DropSource& source, uint32_t allowed,
                        const std::optional<platform::DragImage>& image, uint32_t& effect) override;
  platform::ComResult<platform::ScreenPoint> cursor_pos() override;

 private:
  std::function<void(const OrderedJson&)> write_line_;
  Mutex mu_;  // guards the three below
  bool drop_next_ NOLVO_GUARDED_BY(mu_) = false;
  platform::ScreenPoint next_cursor_ NOLVO_GUARDED_BY(mu_);
  platform::ScreenPoint cursor_ NOLVO_GUARDED_BY(mu_);
};

}  // namespace nolvo::host
