#pragma once
// Byte layouts that end with a u32 little-endian length L of their first part:
// [head, L bytes][rest][u32 L]. Readers split them from the end without scanning.

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

// (head, rest), sharing the storage; nothing when the bytes are shorter than 4 or L lies
// beyond the bytes before it.
inline std::optional<std::pair<common::OwnedBytes, common::OwnedBytes>> split_at_trailing_len(
    const common::OwnedBytes& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::uint32_t len;
  std::memcpy(&len, bytes.data() + bytes.size() - 4, 4);
  if (len > bytes.size() - 4) return std::nullopt;
  auto head = bytes.slice(0, len);
  auto rest = bytes.slice(len, bytes.size() - 4);
  if (!head || !rest) return std::nullopt;
  return std::pair{std::move(*head), std::move(*rest)};
}

inline common::IoResult<void> write_trailing_len(std::uint32_t len, common::Writer& out) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &len, 4);
  return out.write_all(bytes);
}

}  // namespace obrinda::columnar
