#pragma once
// Glob patterns of the access-control tables (window labels, URLs, paths).

#include <string_view>

namespace nolvo::config {

// True when `text` matches `pattern` byte for byte, where "*" (and "**") matches any run of
// bytes, "/" included, and "?" exactly one byte. There is no escape and no character class.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace nolvo::config
