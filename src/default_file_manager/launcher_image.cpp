#include "src/default_file_manager/launcher_files.hpp"
#include "src/default_file_manager/launcher_image_bytes.hpp"

namespace nolvo::default_file_manager {

// The length is passed explicitly, so zero bytes inside the image do not end it.
std::string_view embedded_launcher_image() { return {kLauncherImage, kLauncherImage_size}; }

}  // namespace nolvo::default_file_manager
