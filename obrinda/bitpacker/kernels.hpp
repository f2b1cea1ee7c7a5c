#pragma once
// Bulk decoding kernels of the bit stream, in a portable scalar form and an AVX2 form that
// give identical output. The dispatching entry points pick AVX2 when the processor has it.
//
// Every kernel reads only inside the span it is given; a span that runs on past the values
// lets the AVX2 form use whole 16-byte loads instead of its scalar tail.

#include <cstddef>
#include <cstdint>
#include <span>

namespace obrinda::bitpacker {

// Decodes the 32 consecutive values of `width` (0 to 32) that start at in[0] into out[0..31].
// Returns the bytes the block takes, 4 * width. Requires: in.size() >= 4 * width.
std::size_t unpack32_scalar(std::uint8_t width, std::span<const std::uint8_t> in,
                            std::uint32_t* out);
// Requires: has_avx2().
std::size_t unpack32_avx2(std::uint8_t width, std::span<const std::uint8_t> in,
                          std::uint32_t* out);

// Decodes the values at positions first .. first + out.size() - 1 of a stream of `width`
// (0 to 56 or 64) into `out`. Requires: the stream holds those positions, i.e.
// data.size() >= packed_len(first + out.size(), width).
void unpack_u64(std::uint8_t width, std::span<const std::uint8_t> data, std::uint32_t first,
                std::span<std::uint64_t> out);
void unpack_u64_scalar(std::uint8_t width, std::span<const std::uint8_t> data,
                       std::uint32_t first, std::span<std::uint64_t> out);
// Requires: has_avx2().
void unpack_u64_avx2(std::uint8_t width, std::span<const std::uint8_t> data, std::uint32_t first,
                     std::span<std::uint64_t> out);

// Packs `values` with `width` (0 to 56 or 64) into out[0 .. packed_len(values.size(), width)):
// the same bytes a fresh BitPacker writes for them and flushes. Requires: every value is below
// 2^width, and `out` has room for the packed length.
void pack_u64(std::uint8_t width, std::span<const std::uint64_t> values, std::uint8_t* out);
void pack_u64_scalar(std::uint8_t width, std::span<const std::uint64_t> values, std::uint8_t* out);
// Requires: has_avx2().
void pack_u64_avx2(std::uint8_t width, std::span<const std::uint64_t> values, std::uint8_t* out);

// Filters groups of 8 decoded values in place: for the first `groups` * 8 entries of `values`,
// writes the row id `first_row` + i of every entry i with low <= values[i] <= high (unsigned)
// to the front of `values`, in order, and returns how many it wrote. Requires: has_avx2().
std::size_t filter_groups_of_8_avx2(std::uint32_t* values, std::size_t groups,
                                    std::uint32_t first_row, std::uint32_t low,
                                    std::uint32_t high);

// The same for 64-bit values: writes the row id `first_row` + i of every entry i of the first
// `groups` * 8 of `values` with low <= values[i] <= high to `rows`, in order, and returns how
// many it wrote. `rows` needs room for 8 more entries than it gets. Requires: has_avx2().
std::size_t filter_u64_groups_of_8_avx2(const std::uint64_t* values, std::size_t groups,
                                        std::uint32_t first_row, std::uint64_t low,
                                        std::uint64_t high, std::uint32_t* rows);

}  // namespace obrinda::bitpacker
