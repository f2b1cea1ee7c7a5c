/*
 * Turns the distinct values of a column into a short list of kept ranges with consecutive u32
 * codes, and maps values and codes both ways. Building puts the gaps between neighbouring values
 * into a heap, takes them out widest first and removes a group of them once it narrows the codes
 * by enough bits; the removed blanks are then sorted and inverted into ranges. Lookups bisect
 * those ranges, which ascend in value and code together, so an interval of values maps to one
 * interval of codes or to nothing.
 */
#include "obrinda/columnar/compact_space/internal/compact_space.hpp"

#include <algorithm>
#include <bit>
#include <string>

namespace obrinda::columnar {
namespace {

constexpr u128 kMaxU128 = ~u128{0};

u128 blank_size(const common::U128Range& b) { return b.end - b.start + 1; }

// Max-heap of candidate blanks by size, as a complete tree in an array. The order in which
// equal sizes come out is part of the format's behaviour (the first staged blank may be kept
// when nothing else is removed), so the moves are fixed: a pushed blank rises while its parent
// is strictly smaller; a pop sends the hole to the bottom through the larger child (the right
// one on a tie), puts the last blank there and lets it rise.
class BlankHeap {
 public:
  bool empty() const { return heap_.empty(); }

  void push(common::U128Range blank) {
    heap_.push_back(blank);
    sift_up(heap_.size() - 1);
  }

  // Requires a non-empty heap. Four equal blanks pushed as A, B, C, D come out as A, C, B, D: when
  // A leaves, the tie moves C to the root and D takes C's place.
  common::U128Range pop() {
    const common::U128Range last = heap_.back();
    heap_.pop_back();
    if (heap_.empty()) return last;
    const common::U128Range top = heap_[0];
    const std::size_t end = heap_.size();
    std::size_t pos = 0;
    std::size_t child = 1;
    while (child + 1 < end) {
      if (blank_size(heap_[child]) <= blank_size(heap_[child + 1])) ++child;
      heap_[pos] = heap_[child];
      pos = child;
      child = 2 * pos + 1;
    }
    // The last parent may have a left child only, which the loop above doesn't visit.
    if (child == end - 1) {
      heap_[pos] = heap_[child];
      pos = child;
    }
    heap_[pos] = last;
    sift_up(pos);
    return top;
  }

 private:
  void sift_up(std::size_t pos) {
    const common::U128Range item = heap_[pos];
    while (pos > 0) {
      const std::size_t parent = (pos - 1) / 2;
      if (blank_size(item) <= blank_size(heap_[parent])) break;
      heap_[pos] = heap_[parent];
      pos = parent;
    }
    heap_[pos] = item;
  }

  std::vector<common::U128Range> heap_;
};

}  // namespace

std::uint32_t significant_bits(u128 v) {
  const auto high = static_cast<std::uint64_t>(v >> 64);
  if (high != 0) return 128 - static_cast<std::uint32_t>(std::countl_zero(high));
  return 64 - static_cast<std::uint32_t>(std::countl_zero(static_cast<std::uint64_t>(v)));
}

std::uint32_t CompactSpace::amplitude() const {
  const CompactRange& last = ranges_.back();
  return last.compact_start + static_cast<std::uint32_t>(last.end - last.start);
}

RangeLookup CompactSpace::find_range(u128 value) const {
  // First range whose start is above the value; the one before it is the candidate.
  const auto above = std::upper_bound(ranges_.begin(), ranges_.end(), value,
                                      [](u128 v, const CompactRange& r) { return v < r.start; });
  // Counts the ranges starting at or below the value. With [10, 12] from code 1 and [1000, 1000]
  // from code 4, 11 gives code 2 in range 0, 500 gives position 1 and 2000 gives position 2.
  const auto position = static_cast<std::size_t>(above - ranges_.begin());
  if (position > 0) {
    const CompactRange& r = ranges_[position - 1];
    if (value <= r.end) return {r.compact_start + static_cast<std::uint32_t>(value - r.start), position - 1};
  }
  return {std::nullopt, position};
}

u128 CompactSpace::code_to_value(std::uint32_t code) const {
  const auto above = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                                      [](std::uint32_t c, const CompactRange& r) { return c < r.compact_start; });
  // Code 0 (never written) reads as the first range's start.
  if (above == ranges_.begin()) return ranges_.front().start;
  const CompactRange& r = *(above - 1);
  return r.start + (code - r.compact_start);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> CompactSpace::code_range(u128 low, u128 high) const {
  if (low > high) return std::nullopt;
  const RangeLookup lo = find_range(low);
  const RangeLookup hi = find_range(high);
  // Positions compare only when both ends miss: on a hit the position is the range itself, on a
  // miss the range after the blank.
  if (!lo.code && !hi.code && lo.position == hi.position) return std::nullopt;  // one blank
  std::uint32_t lower;
  if (lo.code) {
    lower = *lo.code;
  } else {
    if (lo.position == ranges_.size()) return std::nullopt;
    // A low end inside a blank moves up to the start of the next range; a high end inside one
    // moves down to the end of the range before it.
    lower = ranges_[lo.position].compact_start;
  }
  std::uint32_t upper;
  if (hi.code) {
    upper = *hi.code;
  } else {
    if (hi.position == 0) return std::nullopt;
    const CompactRange& r = ranges_[hi.position - 1];
    upper = r.compact_start + static_cast<std::uint32_t>(r.end - r.start);
  }
  return std::pair{lower, upper};
}

common::IoResult<CompactSpace> build_compact_space(std::span<const u128> distinct,
                                                   std::uint32_t num_values,
                                                   std::uint32_t blank_cost_bits,
                                                   std::uint32_t max_bits) {
  if (distinct.empty()) return compact_space_from_blanks({});
  // Gaps of one or two missing values are never worth a blank.
  BlankHeap candidates;
  for (std::size_t i = 0; i + 1 < distinct.size(); ++i) {
    // Each candidate lies between two present values, so no two blanks touch, as
    // compact_space_from_blanks requires.
    if (distinct[i + 1] - distinct[i] >= 4) candidates.push({distinct[i] + 1, distinct[i + 1] - 1});
  }
  const u128 min = distinct.front();
  const u128 max = distinct.back();
  // The count of values from min to max, which is also the largest code since codes start at 1.
  // For the whole space that count would wrap to 0, so it is capped.
  u128 amplitude = (min == 0 && max == kMaxU128) ? kMaxU128 : max - min + 1;
  std::vector<common::U128Range> removed;
  // The space outside [min, max] goes without any cost test; the amplitude already leaves it out.
  if (min > 0) removed.push_back({0, min - 1});
  if (max < kMaxU128) removed.push_back({max + 1, kMaxU128});
  std::uint32_t bits = significant_bits(amplitude);

  std::vector<common::U128Range> staged;
  u128 staged_size = 0;
  while (!candidates.empty()) {
    const common::U128Range blank = candidates.pop();
    staged.push_back(blank);
    staged_size += blank_size(blank);
    const u128 new_amplitude = amplitude - staged_size;
    const std::uint32_t new_bits = significant_bits(new_amplitude);
    // One blank may be too small to save a bit, so blanks gather until together they do. From
    // amplitude 1400 (11 bits), removing 200 leaves 1200, still 11 bits; removing 200 more leaves
    // 1000, which is 10 bits.
    if (new_bits == bits) continue;
    // Within the width limit a blank stays unless it pays for itself.
    if (bits <= max_bits && std::uint64_t{blank_cost_bits} * staged.size() >=
                                std::uint64_t{bits - new_bits} * num_values) {
      continue;
    }
    // The whole group leaves and a new one starts. Above max_bits this happens at whatever cost,
    // as the codes must fit first. Blanks still staged when the heap runs dry stay inside the kept
    // ranges.
    removed.insert(removed.end(), staged.begin(), staged.end());
    staged.clear();
    staged_size = 0;
    amplitude = new_amplitude;
    bits = new_bits;
  }
  if (bits > max_bits) {
    return common::io_fail(common::IoErrorKind::kInvalidInput,
                           "Too many distinct IP addresses in one column: their codes need " +
                               std::to_string(bits) + " bits, at most " + std::to_string(max_bits) +
                               " are possible");
  }
  if (removed.empty() && !staged.empty()) removed.push_back(staged.front());
  return compact_space_from_blanks(std::move(removed));
}

CompactSpace compact_space_from_blanks(std::vector<common::U128Range> blanks) {
  std::vector<CompactRange> ranges;
  if (blanks.empty()) {
    ranges.push_back({0, 0, 1});
    return CompactSpace(std::move(ranges));
  }
  // Blanks arrive in order of removal, by size, but the gaps between them can be read off only in
  // order of start.
  std::sort(blanks.begin(), blanks.end(),
            [](const common::U128Range& a, const common::U128Range& b) { return a.start < b.start; });
  if (blanks.front().start != 0) ranges.push_back({0, blanks.front().start - 1, 0});
  for (std::size_t i = 1; i < blanks.size(); ++i) {
    const common::U128Range& previous = blanks[i - 1];
    const common::U128Range& next = blanks[i];
    // The overlap test comes first, so previous.end + 1 can't wrap: an end at the maximum is at or
    // above any start. Touching blanks would leave an empty range between them.
    if (previous.end >= next.start || previous.end + 1 == next.start) {
      common::fatal("overlapping or adjacent ranges detected");
    }
    ranges.push_back({previous.end + 1, next.start - 1, 0});
  }
  if (blanks.back().end != kMaxU128) ranges.push_back({blanks.back().end + 1, kMaxU128, 0});
  std::uint32_t compact_start = 1;
  for (CompactRange& r : ranges) {
    r.compact_start = compact_start;
    // The sizes must sum to less than 2^32 for the codes to fit; build_compact_space ensures this
    // with its default max_bits of 32.
    compact_start += static_cast<std::uint32_t>(r.end - r.start + 1);
  }
  return CompactSpace(std::move(ranges));
}

common::IoResult<void> compact_space_serialize_ranges(const CompactSpace& space, common::Writer& out) {
  std::vector<common::U128Range> ranges;
  ranges.reserve(space.ranges().size());
  // Compact starts aren't written: they follow from the range sizes, counted from 1.
  for (const CompactRange& r : space.ranges()) ranges.push_back({r.start, r.end});
  return common::write_u128_ranges(ranges, out);
}

}  // namespace obrinda::columnar
