#pragma once
// Test data: owned bytes counting up from 0 (mod 256); the bytes of a text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "obrinda/common/owned_bytes.hpp"

namespace obrinda::common {

inline OwnedBytes iota_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return OwnedBytes(std::move(v));
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace obrinda::common
