#pragma once
// VInt, the engine's variable-length unsigned integer: 7 bits a byte, least significant group
// first, the high bit (0x80) set on the last byte only. 0 is 0x80, 127 is 0xFF, 128 is
// 0x00 0x81. A 32-bit value takes 1 to 5 bytes, 64-bit 1 to 10, 128-bit 1 to 19.
// (The sorted-string table's LEB128 varint is a different form.)
//
// Readers take a byte cursor (a span advanced in place) or an OwnedBytes view (advanced in
// place). On failure the cursor stays where the failing read left it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::common {

using u128 = unsigned __int128;

inline constexpr std::size_t kMaxVIntLen = 10;
inline constexpr std::size_t kMaxVIntLen128 = 19;

using ByteCursor = std::span<const std::uint8_t>;

// ---- Writers ----

// Encodes v into `buf` and returns its length (1 to 10). Never fails, never allocates.
std::size_t encode_vint(std::uint64_t v, std::uint8_t (&buf)[kMaxVIntLen]);
// Appends the VInt of v.
void write_vint_bytes(std::uint64_t v, std::vector<std::uint8_t>& out);
// Writes the VInt of v in one write_all call.
IoResult<void> write_vint(std::uint64_t v, Writer& out);
// Appends the 128-bit VInt of v.
void vint_encode_u128(u128 v, std::vector<std::uint8_t>& out);
IoResult<void> write_u128_vint(u128 v, Writer& out);

// VInt byte count, then the bytes.
void write_vint_len_prefixed_bytes(std::span<const std::uint8_t> bytes,
                                   std::vector<std::uint8_t>& out);
IoResult<void> write_vint_len_prefixed_bytes(std::span<const std::uint8_t> bytes, Writer& out);
// VInt count, then one VInt each.
IoResult<void> write_vint_list(std::span<const std::uint64_t> values, Writer& out);

// A range of 128-bit values, both ends included.
struct U128Range {
  u128 start;
  u128 end;
};
// Requires: ranges ascending and disjoint. VInt count, then per range two 128-bit VInts: start
// minus the previous range's end (0 before the first), then end minus start.
IoResult<void> write_u128_ranges(std::span<const U128Range> ranges, Writer& out);

// A fitted line: slope then intercept.
IoResult<void> write_fitted_line(std::uint64_t slope, std::uint64_t intercept, Writer& out);

// ---- Readers ----

struct VInt32 {
  std::uint32_t value;
  std::size_t len;  // bytes used, 1 to 5
};

// Reads the 32-bit VInt at the front of `bytes` without consuming it. No stop bit among the
// first five bytes present: "Corrupted data. Invalid VInt 32" (invalid data).
IoResult<VInt32> vint_read_u32_front(std::span<const std::uint8_t> bytes);
// The same, advancing the cursor past the VInt.
IoResult<std::uint32_t> vint_read_u32_checked(ByteCursor& cursor);

// 64-bit VInt; bytes ending before a stop bit: "Reach end of buffer while reading VInt"
// (invalid data), the bytes taken stay consumed.
IoResult<std::uint64_t> read_vint(ByteCursor& cursor);
IoResult<std::uint64_t> read_vint_from_owned_bytes(OwnedBytes& bytes);
IoResult<u128> read_vint_u128(ByteCursor& cursor);

// VInt n, then exactly n bytes; fewer: "failed to fill whole buffer" (unexpected end).
IoResult<std::vector<std::uint8_t>> read_vint_len_prefixed_bytes(ByteCursor& cursor);
// VInt n, then up to n bytes (fewer when the data ends), validated as UTF-8:
// "stream did not contain valid UTF-8" (invalid data).
IoResult<std::string> read_vint_len_prefixed_text(ByteCursor& cursor);
// VInt n, then n VInts.
IoResult<std::vector<std::uint64_t>> read_vint_list(ByteCursor& cursor);

}  // namespace obrinda::common
