#pragma once
// Bit packing of postings blocks: 128 unsigned 32-bit values of one bit width b (0..32) in four
// interleaved lanes. Value i is lane i % 4, row i / 4; each lane is its own bit stream (row r at
// bits r*b.., least significant first) and bits 32k..32k+31 of lane j are the little-endian
// word at byte 16k + 4j. A block takes exactly 16 * b bytes (none for b = 0).
//
// Two kernels give identical bytes: SSE2 (the x86-64 baseline) and a portable scalar one that
// is the reference.

#include <cstddef>
#include <cstdint>
#include <span>

namespace obrinda::postings {

inline constexpr std::size_t kBlockLen = 128;

// Bytes a block of width `bits` takes.
constexpr std::size_t packed_block_len(std::uint32_t bits) { return 16 * std::size_t{bits}; }

// Number of significant bits of the OR of all values (0 when all are 0).
std::uint32_t block_num_bits(const std::uint32_t* values);
// Significant bits of the largest of `values`' strictly increasing deltas minus one, against
// `predecessor` (no predecessor when `has_predecessor` is false).
std::uint32_t block_num_bits_strictly_sorted(const std::uint32_t* values, std::uint32_t predecessor,
                                             bool has_predecessor);

// Packs 128 values of at most `bits` significant bits into `out` (16 * bits bytes). Bits above
// the width are dropped. Returns the number of bytes written.
std::size_t pack_block(const std::uint32_t* values, std::uint32_t bits, std::uint8_t* out);
// Unpacks 128 values from `in` (16 * bits bytes). Returns the number of bytes read.
std::size_t unpack_block(const std::uint8_t* in, std::uint32_t bits, std::uint32_t* values);

// Strict-delta form of sorted document ids: delta_0 = doc_0 - p - 1 (doc_0 without a
// predecessor), delta_i = doc_i - doc_(i-1) - 1, packed with `bits`.
std::size_t pack_block_strictly_sorted(const std::uint32_t* docs, std::uint32_t predecessor,
                                       bool has_predecessor, std::uint32_t bits, std::uint8_t* out);
// The inverse: 128 document ids from strict deltas.
std::size_t unpack_block_strictly_sorted(const std::uint8_t* in, std::uint32_t predecessor,
                                         bool has_predecessor, std::uint32_t bits,
                                         std::uint32_t* docs);
// Plain sorted form (deltas without the minus one), for blocks written without the strict flag.
std::size_t unpack_block_sorted(const std::uint8_t* in, std::uint32_t predecessor, std::uint32_t bits,
                                std::uint32_t* docs);

// The scalar reference kernels, for tests and for machines without SSE2.
std::size_t pack_block_scalar(const std::uint32_t* values, std::uint32_t bits, std::uint8_t* out);
std::size_t unpack_block_scalar(const std::uint8_t* in, std::uint32_t bits, std::uint32_t* values);

}  // namespace obrinda::postings
