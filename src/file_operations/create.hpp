#pragma once
// Names typed by the user, and creating items inside a folder.

#include <optional>
#include <string>
#include <string_view>

#include "src/file_operations/paths.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {

// Nothing when `name` is one plain component, else the refusal text: "Name cannot be empty",
// "Name contains invalid path separators" ('/' or '\'), "Invalid name: {}" ("." and "..", and
// under the Windows policy a leading drive designator such as "C:").
std::optional<std::string> validate_item_name(std::string_view name, PathPolicy policy = kPolicy);

// Creates the empty file or folder `name` (trimmed of white space) in `directory_path`, which
// must be an existing folder; an existing item of that name (even a dangling link) is refused.
FileOperationResult create_item(std::string_view directory_path, std::string_view name, bool is_directory);

// Creates `directory_path` with its missing ancestors; an existing folder is success too.
FileOperationResult ensure_directory(std::string_view directory_path);

}  // namespace nolvo::file_operations
