#pragma once
// Writing bit-packed values in runs through the bulk packer. A run of a multiple of 8 values
// ends on a byte boundary, so runs written one after another form one stream.

#include <cstdint>
#include <span>

#include "obrinda/columnar/column_values/internal/value_source.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

inline constexpr std::size_t kMaxRun = 512;

// Packs and writes `values` with `width`. Requires: values.size() <= kMaxRun, every value
// below 2^width, and every earlier run of the stream a multiple of 8 values.
common::IoResult<void> write_packed_run(std::span<const std::uint64_t> values, std::uint8_t width,
                                        common::Writer& out);

// Reads from `cursor` until `out` is full or the values end; returns how many it read.
std::size_t read_full(U64ValueSource::Cursor& cursor, std::span<std::uint64_t> out);

}  // namespace obrinda::columnar
