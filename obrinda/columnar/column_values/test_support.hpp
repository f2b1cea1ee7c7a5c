#pragma once
// Test helpers: columns written through the codec choice and opened again.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "obrinda/columnar/column_values/internal/codec_choice.hpp"
#include "obrinda/columnar/column_values/internal/value_source.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar::testing {

// Codec byte and body written with the given codec list.
inline common::OwnedBytes write_column(std::span<const std::uint64_t> values,
                                       std::span<const U64CodecKind> codecs) {
  common::VecWriter out;
  auto written = column_values_choose_codec(SpanValueSource(values), codecs, out);
  EXPECT_TRUE(written.has_value());
  return common::OwnedBytes(out.take());
}

// Codec byte and body written with exactly this codec.
inline common::OwnedBytes write_column(std::span<const std::uint64_t> values, U64CodecKind kind) {
  const U64CodecKind codecs[] = {kind};
  return write_column(values, codecs);
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace obrinda::columnar::testing
