#pragma once
// Standard base64 (RFC 4648, with padding).

#include <optional>
#include <string>
#include <string_view>

namespace nolvo {

std::string base64_encode(std::string_view bytes);

// Nothing when `text` is not valid padded base64 (white space is not allowed).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace nolvo
