#pragma once
// The codec choice: every allowed codec estimates the stored size from one pass over the
// values, and the smallest estimate wins.

#include <cstdint>
#include <optional>
#include <span>

#include "obrinda/columnar/column_values/internal/codec_estimator.hpp"
#include "obrinda/columnar/column_values/internal/value_source.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

// Codecs allowed for the values of every u64-based column, in order.
inline constexpr U64CodecKind kValueCodecs[] = {U64CodecKind::kBitpacked,
                                                U64CodecKind::kBlockwiseLinear};
// Codecs allowed for the start offsets of multivalued column indexes, in order.
inline constexpr U64CodecKind kRowOffsetCodecs[] = {U64CodecKind::kBitpacked,
                                                    U64CodecKind::kLinear};

// Index of the chosen estimate: the first one present, replaced only by a strictly smaller
// one, so the earlier codec wins ties. Nothing when no estimate is present.
std::optional<std::size_t> pick_smallest_codec_estimate(
    std::span<const std::optional<std::uint64_t>> estimates);

// Writes the chosen codec byte and the codec body. Walks `values` once to estimate and once
// to write. Fails with "No available applicable codec." (invalid data) when no codec applies;
// write errors are passed up, and what was written stays written.
common::IoResult<void> column_values_choose_codec(const U64ValueSource& values,
                                                  std::span<const U64CodecKind> codecs,
                                                  common::Writer& out);

}  // namespace obrinda::columnar
