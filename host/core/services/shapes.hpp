#pragma once
// JSON shapes shared by the services and the hosts' lines.

#include <vector>

#include "base/json.hpp"
#include "host/core/windowing.hpp"

namespace nolvo::host::services {

// {"width","height"} and {"x","y"}.
OrderedJson size_json(PhysicalSize size);
OrderedJson position_json(PhysicalPosition position);
// {"name","x","y","width","height","workArea":{"x","y","width","height"},"scaleFactor"}.
OrderedJson monitor_json(const Monitor& monitor);
// [{"id","text","enabled"} plus "checked" (check items), "accelerator" and "items" (submenus)
// when set, or {"separator":true}].
OrderedJson menu_json(const std::vector<MenuItem>& menu);

}  // namespace nolvo::host::services
