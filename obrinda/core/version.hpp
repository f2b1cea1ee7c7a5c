#pragma once
// The engine's version as files and errors name it.

#include <cstdint>

namespace obrinda::core {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::uint32_t index_format_version = 0;

  friend bool operator==(const Version&, const Version&) = default;
};

// This engine: {0, 26, 1, 7}.
inline constexpr Version kEngineVersion{0, 26, 1, 7};

// Index format versions this engine reads.
inline constexpr std::uint32_t kOldestReadableIndexFormat = 4;
inline constexpr bool is_readable_index_format(std::uint32_t format) {
  return format >= kOldestReadableIndexFormat && format <= kEngineVersion.index_format_version;
}

}  // namespace obrinda::core
