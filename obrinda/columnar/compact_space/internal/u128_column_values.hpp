#pragma once
// 128-bit column values (IP address columns), stored as compact codes:
//   [VInt n][codec byte 1][n codes of w bits, bit-packed][u64 0][128-bit VInts min, max, n]
//   [byte w][VInt range count][per range: 128-bit VInt gap, 128-bit VInt end - start]
//   [u32 length of everything from the u64 0 to the last range]
// Readers see the values as addresses or as their codes (u64, in address order).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "obrinda/bitpacker/bit_unpacker.hpp"
#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"
#include "obrinda/columnar/column_values/internal/ip_addr.hpp"
#include "obrinda/columnar/compact_space/internal/compact_space.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

// 128-bit values in row order, walkable more than once.
class U128ValueSource {
 public:
  class Cursor {
   public:
    virtual ~Cursor() = default;
    // Fills the front of `out` with the next values and returns how many; 0 at the end.
    virtual std::size_t read(std::span<u128> out) = 0;
  };
  virtual ~U128ValueSource() = default;
  virtual std::unique_ptr<Cursor> walk() const = 0;
};

// Values in memory. Requires: the span outlives the source.
class SpanU128Source final : public U128ValueSource {
 public:
  explicit SpanU128Source(std::span<const u128> values) : values_(values) {}
  std::unique_ptr<Cursor> walk() const override;

 private:
  std::span<const u128> values_;
};

// Writes the stored form of `values`. A value set whose codes cannot fit 32 bits fails
// (invalid input) before anything is written; write errors are returned as they come.
common::IoResult<void> u128_column_values_serialize(const U128ValueSource& values, common::Writer& out);

// The writing step after the compact space is built: `values` coded with `space`, which must
// hold each of them ("Could not convert value to compact_space. This is a bug.", invalid data,
// otherwise); min, max and the count as found when the space was built.
common::IoResult<void> compact_space_write_values(const CompactSpace& space, const U128ValueSource& values,
                                                  u128 min, u128 max, std::uint32_t num_values,
                                                  common::Writer& out);

// The opened footer and codes, shared by both readers.
class CompactSpaceDecoder {
 public:
  // Reads the bytes after the codec byte. Fewer than 4 bytes, a footer length beyond them,
  // w above 32, ranges that overflow or need codes past 2^32 - 1, or codes shorter than
  // ceil(n * w / 8) bytes: invalid data. A footer length below 8: "failed to fill whole buffer"
  // (unexpected end). VInts running off the footer: "Reach end of buffer while reading VInt".
  static common::IoResult<CompactSpaceDecoder> open(const common::OwnedBytes& payload);

  std::uint32_t code(std::uint32_t row) const {
    return static_cast<std::uint32_t>(unpacker_.get(row, payload_.span()));
  }
  // Codes of rows first .. first + out.size() - 1.
  void codes(std::uint32_t first, std::span<std::uint64_t> out) const {
    unpacker_.get_range(first, out, payload_.span());
  }
  // Replaces `rows` with the rows of [first, min(end, num_vals)) whose code is in [low, high].
  void rows_for_codes(std::uint64_t low, std::uint64_t high, std::uint32_t first, std::uint32_t end,
                      std::vector<std::uint32_t>& rows) const;

  const CompactSpace& space() const { return space_; }
  u128 min_value() const { return min_; }
  u128 max_value() const { return max_; }
  std::uint32_t num_vals() const { return num_vals_; }
  std::uint8_t num_bits() const { return unpacker_.width(); }

 private:
  CompactSpaceDecoder(common::OwnedBytes payload, std::uint8_t num_bits, u128 min, u128 max,
                      std::uint32_t num_vals, CompactSpace space)
      : payload_(std::move(payload)),
        unpacker_(num_bits),
        min_(min),
        max_(max),
        num_vals_(num_vals),
        space_(std::move(space)) {}

  common::OwnedBytes payload_;  // codes at offset 0, then the footer
  bitpacker::BitUnpacker unpacker_;
  u128 min_;
  u128 max_;
  std::uint32_t num_vals_;
  CompactSpace space_;
};

// Openers of the stored form: skip the VInt count, read the codec byte (none: "failed to fill
// whole buffer"; other than 1: "Unknown code `{code}.`" with the byte's value, invalid data),
// then open the decoder.
common::IoResult<ColumnValues<Ipv6Addr>> u128_column_values_open_ip_addr(const common::OwnedBytes& bytes);
common::IoResult<ColumnValues<std::uint64_t>> u128_column_values_open_codes(const common::OwnedBytes& bytes);

}  // namespace obrinda::columnar
