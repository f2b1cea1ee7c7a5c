#pragma once
// The text of ".managed.json": one compact JSON array of the file names an index wrote,
// followed by a line feed.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/core/json_error.hpp"

namespace obrinda::directory {

inline constexpr std::string_view kManagedFileName = ".managed.json";

// Whether `name` names a file at the index folder's root: not empty, not "." or "..", no "/",
// "\" or NUL. Only such names are managed, so garbage collection never reaches outside.
bool is_plain_file_name(std::string_view name);

// The names in `bytes` (decoded as UTF-8, invalid sequences replaced): whitespace around one
// array of strings and nothing else. An entry that is not a plain file name is refused.
core::JsonResult<std::vector<std::string>> parse_managed_paths(std::string_view bytes);

// The array in the set's order and a line feed; "path contains invalid UTF-8 characters" when
// a name is not UTF-8.
common::IoResult<std::string> render_managed_paths(const std::unordered_set<std::string>& paths);

}  // namespace obrinda::directory
