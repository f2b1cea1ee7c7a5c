/*
 * Plays the system's drag loop without a pointer: a drag out of the window is written as one line
 * and ends at once, as a message scripted beforehand. script() stores the outcome, do_drag_drop()
 * consumes it, and cursor_pos() then answers the point where that drag ended. The mutex covers
 * only the stored outcome and is free while the data object, the line writer or the drop source is
 * called.
 */
#include "host/headless/drag_out_simulation.hpp"

#include "base/mutex.hpp"
#include "src/system_clipboard/file_list_formats.hpp"

namespace nolvo::host {

std::string ScriptedDragOut::script(const OrderedJson& message) {
  std::string result = message.value("result", "");
  if (result != "drop" && result != "cancel") return "drag-out needs a result: drop or cancel";
  platform::ScreenPoint cursor;
  if (auto it = message.find("cursor"); it != message.end() && it->is_object()) {
    // A coordinate that is absent or not an integer counts as 0; it does not make the message
    // malformed.
    auto coordinate = [&](const char* key) {
      auto v = it->find(key);
      return v != it->end() && v->is_number_integer() ? static_cast<int32_t>(v->get<int64_t>()) : 0;
    };
    cursor = {coordinate("x"), coordinate("y")};
  }
  MutexLock lock(&mu_);
  drop_next_ = result == "drop";
  next_cursor_ = cursor;
  return {};
}

uint32_t ScriptedDragOut::do_drag_drop(std::shared_ptr<platform::DataObject> data, platform::DropSource& source,
                                       uint32_t allowed, const std::optional<platform::DragImage>& image,
                                       uint32_t& effect) {
  OrderedJson uris = OrderedJson::array();
  platform::FormatEtc file_list{platform::kCfHdrop, platform::kAspectContent, platform::kTymedHglobal};
  if (auto medium = data->get_data(&file_list)) {
    for (const std::string& path : system_clipboard::read_dropfiles(medium->bytes)) {
      uris.push_back(system_clipboard::file_uri(path));
    }
  }
  OrderedJson picture = image ? OrderedJson{{"width", image->width}, {"height", image->height}} : OrderedJson(nullptr);
  write_line_(OrderedJson{{"op", "drag-out"}, {"effect", allowed}, {"uris", uris}, {"image", picture}});

  bool drop;
  {
    MutexLock lock(&mu_);
    drop = drop_next_;
    cursor_ = next_cursor_;
    // Taking the script also resets it, so one message serves one drag.
    drop_next_ = false;
    next_cursor_ = {};
  }
  // The button is released over the target, or Escape is pressed; the source has the last word.
  uint32_t result = source.query_continue_drag(!drop, 0);
  // The effect is the whole allowed mask, not one bit picked from it.
  effect = result == platform::drag_hresult::kDrop ? allowed : 0;
  return result;
}

platform::ComResult<platform::ScreenPoint> ScriptedDragOut::cursor_pos() {
  MutexLock lock(&mu_);
  return cursor_;
}

}  // namespace nolvo::host
