#pragma once
// Unicode text rules: lossy UTF-8, full lower-casing, white space. ICU, root locale.

#include <string>
#include <string_view>

namespace nolvo::unicode {

// `bytes` as valid UTF-8: each invalid sequence becomes U+FFFD. Only for display, keys and JSON.
std::string lossy_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Full Unicode lower-case form (one code point may become several), of the lossy text.
std::string to_lower(std::string_view utf8);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view utf8);

}  // namespace nolvo::unicode
