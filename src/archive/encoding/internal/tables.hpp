#pragma once
// Index tables and the label list, generated at build time from the text-encoding package.

#include <cstdint>
#include <span>
#include <string_view>

namespace nolvo::archive::encoding {

// A pointer with no code point in an index.
inline constexpr uint32_t kNoCodePoint = 0xFFFFFFFF;

// One index by its name ("jis0208", "windows-1252", ...). "gb18030-ranges" holds flat
// (pointer, code point) pairs.
struct IndexTable {
  std::string_view name;
  std::span<const uint32_t> values;
};

// One label (lower case) and the name of the encoding it stands for.
struct LabelEntry {
  std::string_view label;
  std::string_view encoding;
};

std::span<const IndexTable> index_tables();
std::span<const LabelEntry> label_entries();

}  // namespace nolvo::archive::encoding
