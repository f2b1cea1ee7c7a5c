#pragma once
// CompactSpace: codes for 128-bit values (IP addresses). The values of a column cover a few
// narrow regions of the 128-bit space; the compact space keeps ranges around them, drops the
// wide blanks between, and numbers what remains from 1 so that every value gets a u32 code.
// Code 0 is never given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/vint.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

using common::u128;

// A kept value range [start, end] and the code of its start.
struct CompactRange {
  u128 start = 0;
  u128 end = 0;
  std::uint32_t compact_start = 0;

  friend bool operator==(const CompactRange&, const CompactRange&) = default;
};

// Where a value lies: in a range with its code, or in the blank before range `position`
// (ranges.size() when above every range).
struct RangeLookup {
  std::optional<std::uint32_t> code;
  std::size_t position = 0;
};

// The number of significant bits of v (0 for 0).
std::uint32_t significant_bits(u128 v);

class CompactSpace {
 public:
  // Requires: ranges ascending, disjoint, compact starts 1 then the running sum of sizes.
  explicit CompactSpace(std::vector<CompactRange> ranges) : ranges_(std::move(ranges)) {}

  const std::vector<CompactRange>& ranges() const { return ranges_; }
  // The largest code: the code of the last range's end.
  std::uint32_t amplitude() const;

  // Bisection for the last range whose start is not above `value`.
  RangeLookup find_range(u128 value) const;
  // The value of `code`, from the last range whose compact start is not above it.
  u128 code_to_value(std::uint32_t code) const;
  // The codes [lower, upper] of the values in [low, high]; nothing when no range meets them.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> code_range(u128 low, u128 high) const;

 private:
  std::vector<CompactRange> ranges_;
};

// Cost in bits of one removed blank, against the bits it saves over all values.
inline constexpr std::uint32_t kBlankCostBits = 36;

// Builds the compact space of `distinct` (ascending, no repeats) for `num_values` values in
// all. Fails (invalid input) when the codes would need more than `max_bits` bits; `max_bits`
// is 32 for every stored column and smaller only in tests.
common::IoResult<CompactSpace> build_compact_space(std::span<const u128> distinct,
                                                   std::uint32_t num_values,
                                                   std::uint32_t blank_cost_bits = kBlankCostBits,
                                                   std::uint32_t max_bits = 32);

// The ranges left when `blanks` are removed from the 128-bit space; [0, 0] when there is no
// blank. Requires: blanks neither overlap nor touch (the process stops otherwise).
CompactSpace compact_space_from_blanks(std::vector<common::U128Range> blanks);

// The range count as a VInt, then per range the gap from the previous end (from 0 for the
// first) and end - start, as 128-bit VInts.
common::IoResult<void> compact_space_serialize_ranges(const CompactSpace& space, common::Writer& out);

}  // namespace obrinda::columnar
