#pragma once
// The values of a merged column as a sequence walked afresh on each pass: stacked, every
// input's values in position order; shuffled, per new row the values of its old row, in their
// old order. `Map` turns (input, stored value) into the merged value (a conversion, or a term
// ordinal remap).

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "obrinda/columnar/column_index/internal/column_index.hpp"
#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"
#include "obrinda/columnar/columnar/merge/internal/merge_mapping.hpp"

namespace obrinda::columnar {

template <class T, class Out, class Map>
class MergedValueWalk {
 public:
  // Requires: one index and one (possibly null) reader per input, a checked mapping; all
  // outlive the walk.
  MergedValueWalk(std::span<const ColumnIndex> indexes, std::span<const ColumnValues<T>> values,
                  const MergeRowMapping& mapping, const Map& map)
      : indexes_(indexes), values_(values), mapping_(mapping), map_(map) {}

  std::size_t read(std::span<Out> out) {
    std::size_t n = 0;
    if (std::holds_alternative<StackedRowMapping>(mapping_)) {
      T buffer[128];
      while (n < out.size() && input_ < values_.size()) {
        const ColumnValueReader<T>* reader = values_[input_].get();
        if (reader == nullptr || pos_ >= reader->num_values()) {
          ++input_;
          pos_ = 0;
          continue;
        }
        const std::size_t take = std::min<std::size_t>({out.size() - n, reader->num_values() - pos_, 128});
        reader->values_in_range(pos_, std::span<T>(buffer, take));
        for (std::size_t j = 0; j < take; ++j) out[n + j] = map_(input_, buffer[j]);
        pos_ += static_cast<std::uint32_t>(take);
        n += take;
      }
      return n;
    }
    const auto& new_to_old = std::get<ShuffledRowMapping>(mapping_).new_to_old;
    while (n < out.size()) {
      if (range_.start < range_.end) {
        out[n++] = map_(input_, values_[input_]->value_at(range_.start++));
        continue;
      }
      if (row_ >= new_to_old.size()) break;
      const OldRowAddress old = new_to_old[row_++];
      input_ = old.segment;
      range_ = values_[input_] ? indexes_[input_].value_range_for_row(old.row) : ValueRange{};
    }
    return n;
  }

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const ColumnValues<T>> values_;
  const MergeRowMapping& mapping_;
  const Map& map_;
  std::size_t input_ = 0;  // stacked: current input; shuffled: input of the current row
  std::uint32_t pos_ = 0;
  std::size_t row_ = 0;
  ValueRange range_;
};

// A walkable source of merged values; Source is U64ValueSource or U128ValueSource.
template <class Source, class T, class Out, class Map>
class MergedValues final : public Source {
 public:
  MergedValues(std::span<const ColumnIndex> indexes, std::span<const ColumnValues<T>> values,
               const MergeRowMapping& mapping, Map map)
      : indexes_(indexes), values_(values), mapping_(mapping), map_(std::move(map)) {}

  std::unique_ptr<typename Source::Cursor> walk() const override {
    return std::make_unique<WalkCursor>(MergedValueWalk<T, Out, Map>(indexes_, values_, mapping_, map_));
  }

 private:
  class WalkCursor final : public Source::Cursor {
   public:
    explicit WalkCursor(MergedValueWalk<T, Out, Map> walk) : walk_(std::move(walk)) {}
    std::size_t read(std::span<Out> out) override { return walk_.read(out); }

   private:
    MergedValueWalk<T, Out, Map> walk_;
  };

  std::span<const ColumnIndex> indexes_;
  std::span<const ColumnValues<T>> values_;
  const MergeRowMapping& mapping_;
  Map map_;
};

}  // namespace obrinda::columnar
