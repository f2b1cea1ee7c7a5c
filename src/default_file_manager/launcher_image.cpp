#include "src/default_file_manager/launcher_files.hpp"

namespace nolvo::default_file_manager {

// Stands in for the launcher program until that program is built and embedded here.
std::string_view embedded_launcher_image() {
  static constexpr std::string_view kImage =
      "#!/bin/sh\n"
      "# nolvo-file-manager launcher placeholder\n"
      "exit 1\n";
  return kImage;
}

}  // namespace nolvo::default_file_manager
