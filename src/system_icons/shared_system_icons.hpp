#pragma once
// The process-wide icon loader and system icons: the real file-icon provider, the probe folder
// under the program's local data folder.

#include "src/system_icons/icon_loader.hpp"
#include "src/system_icons/internal/system_icon.hpp"

namespace nolvo::system_icons {

IconLoader& shared_icon_loader();
SystemIcons& shared_system_icons();

}  // namespace nolvo::system_icons
