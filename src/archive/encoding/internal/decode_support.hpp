/*
 * Gives the decoders a common output and table look-up: index_named finds a table,
 * index_code_point reads it, and Sink collects the text and remembers errors.
 */
#pragma once
// Helpers shared by the decoders: UTF-8 output with error tracking and index look-ups.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "src/archive/encoding/decoder.hpp"
#include "src/archive/encoding/internal/tables.hpp"

namespace nolvo::archive::encoding {

inline constexpr char32_t kReplacement = 0xFFFD;

using unicode::append_utf8;

// Output sink shared by the decoders.
struct Sink {
  Decoded result;
  void put(char32_t c) { append_utf8(result.text, c); }
  void error() {
    result.malformed = true;
    put(kReplacement);
  }
};

// Folds A to Z in `a` alone, so `b` must be lower case already: "Big5" matches "big5", but not the
// other way round.
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// An unknown name gives an empty span, in which index_code_point finds no pointer.
inline std::span<const uint32_t> index_named(std::string_view name) {
  for (const IndexTable& t : index_tables()) {
    if (equal_ignoring_case(name, t.name)) return t.values;
  }
  return {};
}

inline uint32_t index_code_point(std::span<const uint32_t> index, size_t pointer) {
  return pointer < index.size() ? index[pointer] : kNoCodePoint;
}

}  // namespace nolvo::archive::encoding
