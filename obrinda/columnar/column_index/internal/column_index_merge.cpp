/*
 * Merges column indexes lazily: a walk steps through the inputs in merged row order and yields
 * pairs of a row and its value count. One walk serves stacked inputs and another shuffled ones,
 * and two adapters turn either into the row sequence and the start offset sequence. The kind is
 * worked out first, then build() sets up the sources that kind needs, and writable() hands them to
 * the serializer. Each pass over a source starts a new walk from the first input, so passes share
 * no position.
 */
#include "obrinda/columnar/column_index/internal/column_index_merge.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "obrinda/common/io_error.hpp"

namespace obrinda::columnar {
namespace {

using Kind = ColumnIndexKind;

// The enum values rise from full to multivalued, so callers can combine kinds with std::max.
Kind own_kind(const ColumnIndex& index) {
  if (const auto* empty = std::get_if<EmptyIndex>(&index.variant())) {
    return empty->num_rows == 0 ? Kind::kFull : Kind::kOptional;
  }
  if (index.is_full()) return Kind::kFull;
  if (index.optional()) return Kind::kOptional;
  return Kind::kMultivalued;
}

// The comparison keeps the unsigned subtraction from wrapping; an empty range counts as 0.
std::uint32_t value_count(const ColumnIndex& index, std::uint32_t row) {
  const ValueRange range = index.value_range_for_row(row);
  return range.end > range.start ? range.end - range.start : 0;
}

// The kind of one input judged on the rows of `alive` only.
Kind kind_on_alive_rows(const ColumnIndex& index, const common::ReadOnlyBitSet& alive) {
  if (index.is_full()) return Kind::kFull;
  if (const auto* empty = std::get_if<EmptyIndex>(&index.variant()); empty && empty->num_rows == 0) {
    return Kind::kFull;
  }
  // Surviving rows cannot show a greater kind than the whole index has, so the scan ends once that
  // kind is seen. An optional index stops at its first alive row without a value; with no alive
  // rows the answer stays full.
  const Kind ceiling = own_kind(index);
  Kind seen = Kind::kFull;
  for (const std::uint32_t row : alive) {
    const std::uint32_t n = value_count(index, row);
    const Kind row_kind = n == 1 ? Kind::kFull : n == 0 ? Kind::kOptional : Kind::kMultivalued;
    seen = std::max(seen, row_kind);
    if (seen >= ceiling) break;
  }
  return seen;
}

// Start offsets of a multivalued index, clamped to its total.
std::uint32_t start_offset(const MultivaluedIndex& index, std::uint32_t i) {
  return std::min(index.start_offsets().value_at(i), index.num_values());
}

std::uint32_t start_offset_count(const MultivaluedIndex& index) { return index.start_offsets().num_values(); }

// Stacked: per input, its rows with values shifted by its offset, and per such row its count.
class StackedWalk {
 public:
  struct Item {
    std::uint32_t row;
    std::uint32_t count;
  };

  // Enters the first input at once, because next() expects the select cursor to be ready.
  StackedWalk(std::span<const ColumnIndex> indexes, const StackedRowMapping& mapping)
      : indexes_(indexes), mapping_(mapping) {
    enter(0);
  }

  // Moves on when an input runs dry, passing over inputs that yield nothing. After the last input
  // it keeps returning nullopt, so calling it again is harmless.
  std::optional<Item> next() {
    while (input_ < indexes_.size()) {
      if (auto item = next_in_input()) return item;
      enter(input_ + 1);
    }
    return std::nullopt;
  }

 private:
  // Position and select cursor belong to one input and are renewed together. Full, empty and
  // legacy multivalued inputs leave the cursor unset, and their branches do not use it.
  void enter(std::size_t input) {
    input_ = input;
    pos_ = 0;
    select_.reset();
    if (input_ >= indexes_.size()) return;
    const ColumnIndex& index = indexes_[input_];
    if (const OptionalIndex* optional = index.optional()) {
      select_.emplace(*optional);
    } else if (const MultivaluedIndex* multivalued = index.multivalued(); multivalued && multivalued->optional_index()) {
      select_.emplace(*multivalued->optional_index());
    }
  }

  std::optional<Item> next_in_input() {
    const ColumnIndex& index = indexes_[input_];
    const std::uint32_t offset = mapping_.offset(input_);
    // Row ends are in merged numbering. With ends 3, 3 and 5, the third input covers merged rows 3
    // and 4.
    const std::uint32_t end = mapping_.row_ends[input_];
    return std::visit(
        [&](const auto& i) -> std::optional<Item> {
          using T = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<T, EmptyIndex>) {
            return std::nullopt;
          } else if constexpr (std::is_same_v<T, FullIndex>) {
            if (offset + pos_ >= end) return std::nullopt;
            return Item{offset + pos_++, 1};
          } else if constexpr (std::is_same_v<T, OptionalIndex>) {
            if (pos_ >= i.num_non_nulls()) return std::nullopt;
            // The cursor turns the k-th row with a value into its row in the input, then the
            // offset shifts it: row 1 at offset 3 becomes merged row 4.
            return Item{offset + select_->select(pos_++), 1};
          } else if (i.optional_index()) {
            if (pos_ >= i.optional_index()->num_non_nulls()) return std::nullopt;
            // The same k picks the row and the pair of offsets around its values, so it is saved
            // before the position advances.
            const std::uint32_t k = pos_++;
            const std::uint32_t a = start_offset(i, k);
            const std::uint32_t b = start_offset(i, k + 1);
            return Item{offset + select_->select(k), b > a ? b - a : 0};
          } else {
            // Legacy form: rows without values are skipped.
            while (pos_ + 1 < start_offset_count(i)) {
              // Here offsets are per row. Counts 2, 0 and 3 are stored as 0, 2, 2, 5; row 1 has
              // equal neighbours and is passed over, leaving rows 0 and 2.
              const std::uint32_t r = pos_++;
              const std::uint32_t a = start_offset(i, r);
              const std::uint32_t b = start_offset(i, r + 1);
              if (b > a) return Item{offset + r, b - a};
            }
            return std::nullopt;
          }
        },
        index.variant());
  }

  std::span<const ColumnIndex> indexes_;
  const StackedRowMapping& mapping_;
  std::size_t input_ = 0;
  // Next row for full and legacy inputs; next rank among the rows with values for the others.
  std::uint32_t pos_ = 0;
  std::optional<OptionalIndex::SelectCursor> select_;
};

// Shuffled: the new rows whose old row has values, with their counts.
class ShuffledWalk {
 public:
  struct Item {
    std::uint32_t row;
    std::uint32_t count;
  };

  ShuffledWalk(std::span<const ColumnIndex> indexes, const ShuffledRowMapping& mapping)
      : indexes_(indexes), mapping_(mapping) {}

  // Goes through new rows in order, so the reported rows ascend even where the old rows jump
  // between inputs.
  std::optional<Item> next() {
    const auto& new_to_old = mapping_.new_to_old;
    while (k_ < new_to_old.size()) {
      const std::uint32_t k = k_++;
      const OldRowAddress old = new_to_old[k];
      const std::uint32_t n = value_count(indexes_[old.segment], old.row);
      if (n > 0) return Item{k, n};
    }
    return std::nullopt;
  }

 private:
  std::span<const ColumnIndex> indexes_;
  const ShuffledRowMapping& mapping_;
  std::size_t k_ = 0;
};

// The walk type decides how inputs are combined; this class keeps just the rows and drops the
// counts.
template <class Walk, class Mapping>
class MergedRows final : public RowIdSource {
 public:
  MergedRows(std::span<const ColumnIndex> indexes, const Mapping& mapping) : indexes_(indexes), mapping_(mapping) {}

  std::unique_ptr<Cursor> walk() const override { return std::make_unique<RowCursor>(Walk(indexes_, mapping_)); }

 private:
  class RowCursor final : public Cursor {
   public:
    explicit RowCursor(Walk walk) : walk_(std::move(walk)) {}
    // Fills the buffer unless the walk ends, so a short read means the end and a later read
    // returns 0.
    std::size_t read(std::span<std::uint32_t> out) override {
      std::size_t n = 0;
      for (; n < out.size(); ++n) {
        const auto item = walk_.next();
        if (!item) break;
        out[n] = item->row;
      }
      return n;
    }

   private:
    Walk walk_;
  };

  std::span<const ColumnIndex> indexes_;
  const Mapping& mapping_;
};

// 0, then the running total after each row with values. The total is checked to fit a u32
// before the index is built.
template <class Walk, class Mapping>
class MergedStarts final : public U64ValueSource {
 public:
  MergedStarts(std::span<const ColumnIndex> indexes, const Mapping& mapping) : indexes_(indexes), mapping_(mapping) {}

  std::unique_ptr<Cursor> walk() const override { return std::make_unique<StartCursor>(Walk(indexes_, mapping_)); }

 private:
  class StartCursor final : public Cursor {
   public:
    explicit StartCursor(Walk walk) : walk_(std::move(walk)) {}
    std::size_t read(std::span<std::uint64_t> out) override {
      std::size_t n = 0;
      // The leading 0 is written once, and not before there is room for it. It makes the sequence
      // one longer than the rows: counts 1, 1, 2, 3 give 0, 1, 2, 4, 7.
      if (!started_ && !out.empty()) {
        started_ = true;
        out[n++] = 0;
      }
      for (; n < out.size(); ++n) {
        const auto item = walk_.next();
        if (!item) break;
        // The total lives in the cursor, so it carries over from one read to the next.
        total_ += item->count;
        out[n] = total_;
      }
      return n;
    }

   private:
    Walk walk_;
    bool started_ = false;
    std::uint64_t total_ = 0;
  };

  std::span<const ColumnIndex> indexes_;
  const Mapping& mapping_;
};

// Stacking keeps every row, so the inputs' own totals can be added without a walk; empty indexes
// add nothing.
std::uint64_t total_values(std::span<const ColumnIndex> indexes, const StackedRowMapping& mapping) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const ColumnIndex& index = indexes[i];
    if (index.is_full()) total += mapping.row_ends[i] - mapping.offset(i);
    if (const OptionalIndex* optional = index.optional()) total += optional->num_non_nulls();
    if (const MultivaluedIndex* multivalued = index.multivalued()) total += multivalued->num_values();
  }
  return total;
}

// Rows may have been dropped, so input totals could count too much; this walks the new rows
// instead.
std::uint64_t total_values(std::span<const ColumnIndex> indexes, const ShuffledRowMapping& mapping) {
  ShuffledWalk walk(indexes, mapping);
  std::uint64_t total = 0;
  while (const auto item = walk.next()) total += item->count;
  return total;
}

// Start offsets are u32: the running total must not wrap.
common::IoResult<void> check_start_offsets_fit(std::uint64_t total) {
  // The last offset equals the total, so 2^32 - 1 still fits and 2^32 does not.
  if (total <= 0xFFFFFFFFu) return {};
  return common::io_fail(common::IoErrorKind::kInvalidInput,
                         "A merged column of " + std::to_string(total) + " values does not fit its start offsets");
}

}  // namespace

ColumnIndexKind merged_column_index_kind(std::span<const ColumnIndex> indexes, const MergeRowMapping& mapping) {
  Kind kind = Kind::kFull;
  const auto* shuffled = std::get_if<ShuffledRowMapping>(&mapping);
  // Multivalued is the greatest kind, so later inputs cannot change the result.
  for (std::size_t i = 0; i < indexes.size() && kind != Kind::kMultivalued; ++i) {
    if (shuffled && i >= shuffled->alive.size()) break;
    const bool judged_on_alive = shuffled && shuffled->alive[i].has_value();
    kind = std::max(kind, judged_on_alive ? kind_on_alive_rows(indexes[i], *shuffled->alive[i]) : own_kind(indexes[i]));
  }
  return kind;
}

common::IoResult<MergedColumnIndex> MergedColumnIndex::build(std::span<const ColumnIndex> indexes,
                                                             const MergeRowMapping& mapping, ColumnIndexKind kind) {
  MergedColumnIndex merged;
  merged.kind_ = kind;
  // Set before the early return, since a full column reports its row count too.
  merged.num_rows_ = merged_num_rows(mapping);
  // Full needs neither source, so both pointers stay null.
  if (kind == Kind::kFull) return merged;
  if (const auto* stacked = std::get_if<StackedRowMapping>(&mapping)) {
    // The walk reads a row end for each input, so a shorter list would be read out of bounds.
    if (stacked->row_ends.size() < indexes.size()) common::fatal("Stacked row mapping with fewer inputs than indexes");
    if (kind == Kind::kOptional) {
      for (const ColumnIndex& index : indexes) {
        // The optional form stores rows without counts, so a row with several values could not be
        // represented.
        if (index.multivalued()) common::fatal("No multivalued index is allowed when stacking column index");
      }
    }
    merged.rows_ = std::make_unique<MergedRows<StackedWalk, StackedRowMapping>>(indexes, *stacked);
    if (kind == Kind::kMultivalued) {
      // Offsets never decrease, so checking the final total covers the ones before it.
      if (auto fits = check_start_offsets_fit(total_values(indexes, *stacked)); !fits) return std::unexpected(fits.error());
      merged.starts_ = std::make_unique<MergedStarts<StackedWalk, StackedRowMapping>>(indexes, *stacked);
    }
    return merged;
  }
  const auto& shuffled = std::get<ShuffledRowMapping>(mapping);
  merged.rows_ = std::make_unique<MergedRows<ShuffledWalk, ShuffledRowMapping>>(indexes, shuffled);
  if (kind == Kind::kMultivalued) {
    if (auto fits = check_start_offsets_fit(total_values(indexes, shuffled)); !fits) return std::unexpected(fits.error());
    merged.starts_ = std::make_unique<MergedStarts<ShuffledWalk, ShuffledRowMapping>>(indexes, shuffled);
  }
  return merged;
}

// The kind decides which pointers are dereferenced: none for full, the rows for optional, both for
// multivalued. build() fills them by the same rule.
WritableColumnIndex MergedColumnIndex::writable() const {
  if (kind_ == Kind::kFull) return WritableFull{};
  if (kind_ == Kind::kOptional) return WritableOptional{*rows_, num_rows_};
  return WritableMultivalued{*rows_, *starts_, num_rows_};
}

}  // namespace obrinda::columnar
