#pragma once
// The drag plugin's bridge to the drag-out code: turns the plugin's arguments into a drag on the
// installed drag layer and its outcome into the channel message {"result", "cursorPos"}.

#include "host/core/shell_services.hpp"

namespace nolvo::drag_out {

host::DragOutService drag_out_service();

}  // namespace nolvo::drag_out
