/*
 * Builds the JSON answers for sizes, positions, monitors and menus from plain structs, keeping no
 * state between calls; menus are walked recursively, so a submenu has the same shape as the menu
 * that holds it.
 */
#include "host/core/services/shapes.hpp"

namespace nolvo::host::services {

OrderedJson size_json(PhysicalSize size) { return OrderedJson{{"width", size.width}, {"height", size.height}}; }

OrderedJson position_json(PhysicalPosition position) { return OrderedJson{{"x", position.x}, {"y", position.y}}; }

OrderedJson monitor_json(const Monitor& m) {
  return OrderedJson{{"name", m.name},
                     {"x", m.position.x},
                     {"y", m.position.y},
                     {"width", m.size.width},
                     {"height", m.size.height},
                     {"workArea",
                      {{"x", m.work_position.x},
                       {"y", m.work_position.y},
                       {"width", m.work_size.width},
                       {"height", m.work_size.height}}},
                     {"scaleFactor", m.scale_factor}};
}

OrderedJson menu_json(const std::vector<MenuItem>& menu) {
  OrderedJson items = OrderedJson::array();
  for (const auto& item : menu) {
    // A separator carries no id or text, so a reader has to test for this key before it looks for
    // the others.
    if (item.separator) {
      items.push_back(OrderedJson{{"separator", true}});
      continue;
    }
    OrderedJson entry{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}};
    // Keys that do not apply are left out rather than written as null: an unchecked check item has
    // "checked" false, a plain item has no such key.
    if (item.checkable) entry["checked"] = item.checked;
    if (!item.accelerator.empty()) entry["accelerator"] = item.accelerator;
    if (!item.items.empty()) entry["items"] = menu_json(item.items);
    items.push_back(std::move(entry));
  }
  return items;
}

}  // namespace nolvo::host::services
