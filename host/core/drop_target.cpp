/*
 * Keeps one accept-or-refuse decision per drag and turns its steps into events. drag_enter()
 * decides from the paths and link lines and stores the outcome in accepted_ and effect_. The later
 * steps rely on that stored outcome, so drag_enter() has to come first; before it a drag counts as
 * refused.
 */
#include "host/core/drop_target.hpp"

namespace nolvo::host {
namespace {

OrderedJson position_json(DropPosition p) { return OrderedJson{{"x", p.x}, {"y", p.y}}; }

OrderedJson url_payload(const std::vector<std::string>& urls, DropPosition p) {
  return OrderedJson{{"urls", urls}, {"position", position_json(p)}};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> dropped_urls(std::string_view text) {
  std::vector<std::string> urls;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // On the last line nl is npos, so substr takes all that is left and the next line empties
    // text, which ends the loop.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with("http://") || line.starts_with("https://")) urls.emplace_back(line);
  }
  return urls;
}

DropEffect DropTarget::drag_enter(const DragData* data, DropPosition position, std::vector<DropEvent>& out) {
  if (!data) {
    accepted_ = false;
    effect_ = DropEffect::kNone;
    return effect_;
  }
  std::vector<std::string> urls = dropped_urls(data->text);
  accepted_ = !data->paths.empty() || !urls.empty();
  if (!accepted_) {
    effect_ = DropEffect::kNone;
    return effect_;
  }
  if (!data->paths.empty()) {
    out.push_back({std::string(kDragEnterEvent), OrderedJson{{"paths", data->paths}, {"position", position_json(position)}}});
  }
  if (!urls.empty()) out.push_back({std::string(kUrlDragEnterEvent), url_payload(urls, position)});
  effect_ = DropEffect::kCopy;
  return effect_;
}

DropEffect DropTarget::drag_over(DropPosition position, std::vector<DropEvent>& out) {
  if (accepted_) out.push_back({std::string(kDragOverEvent), OrderedJson{{"position", position_json(position)}}});
  return effect_;
}

void DropTarget::drag_leave(std::vector<DropEvent>& out) {
  // The stored decision stays as it is here; the next drag_enter() overwrites it.
  if (accepted_) out.push_back({std::string(kDragLeaveEvent), nullptr});
}

DropEffect DropTarget::drop(const DragData* data, DropPosition position, std::vector<DropEvent>& out) {
  if (!data || !accepted_) return effect_;
  std::vector<std::string> urls = dropped_urls(data->text);
  // Sent even with an empty path list, unlike the enter event, so a link-only drop yields this
  // event first and the URL event second.
  out.push_back({std::string(kDragDropEvent), OrderedJson{{"paths", data->paths}, {"position", position_json(position)}}});
  if (!urls.empty()) out.push_back({std::string(kUrlDropEvent), url_payload(urls, position)});
  return effect_;
}

}  // namespace nolvo::host
