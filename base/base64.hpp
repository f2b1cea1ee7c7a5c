#pragma once
// Standard base64 (RFC 4648, with padding).

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo {

std::string base64_encode(std::string_view bytes);

// Nothing when `text` is not valid padded base64 (white space is not allowed).
std::optional<std::string> base64_decode(std::string_view text);

// Strict RFC 4648 (section 4) decoding with the reason of a refusal: the length must be a
// multiple of 4, "=" may only end the text as a canonical encoder pads it, every other
// character must be in the alphabet (no white space), and the unused bits of the last symbol
// must be zero. The reason names the first fault and its byte offset.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace nolvo
