#pragma once
// SHA-256 digests.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nolvo {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// Lowercase hexadecimal, two digits per byte.
std::string to_hex(const uint8_t* bytes, size_t count);

}  // namespace nolvo
