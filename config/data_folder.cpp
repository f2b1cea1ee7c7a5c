/*
 * Chooses at compile time whether a built-in portable data folder exists; installed builds have
 * none.
 */
#include "config/app_config.hpp"

namespace nolvo::config {

std::optional<std::string_view> built_in_portable_data_folder() {
#ifdef NOLVO_INSTALLED_BUILD
  return std::nullopt;
#else
  return kPortableDataFolder;
#endif
}

}  // namespace nolvo::config
