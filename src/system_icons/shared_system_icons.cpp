/*
 * Builds the process-wide loader and icons on first use; asking for the icons builds the loader
 * first, since they refer to it.
 */
#include "src/system_icons/shared_system_icons.hpp"

#include "src/app_identity.hpp"

namespace nolvo::system_icons {

IconLoader& shared_icon_loader() {
  static IconLoader loader(platform::real_file_icon_provider());
  return loader;
}

SystemIcons& shared_system_icons() {
  static SystemIcons icons(shared_icon_loader(), [] { return resolve_identifier_local_dir(); });
  return icons;
}

}  // namespace nolvo::system_icons
