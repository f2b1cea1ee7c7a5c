#pragma once
// Association types of an item and the texts association handlers hand over.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com_error.hpp"

namespace nolvo::open_with {

// "Folder" and "Directory" for an existing folder (links followed), else "." and the
// lower-cased extension of the last component; nothing when it has none (a name whose only dot
// is its first character has none) or it is not valid text. The file need not exist.
std::optional<std::vector<std::string>> association_types(std::string_view path);

// A handler's text: nothing for a failed call, a null or empty text, or invalid text.
std::optional<std::string> take_handler_text(platform::ComResult<std::optional<std::string>> text);

}  // namespace nolvo::open_with
