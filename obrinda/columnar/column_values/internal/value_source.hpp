#pragma once
// U64ValueSource: the u64 values of a column in row order, walkable more than once (the
// codec choice walks them once to estimate and once to write).

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"

namespace obrinda::columnar {

class U64ValueSource {
 public:
  class Cursor {
   public:
    virtual ~Cursor() = default;
    // Fills the front of `out` with the next values and returns how many; 0 at the end.
    virtual std::size_t read(std::span<std::uint64_t> out) = 0;
  };

  virtual ~U64ValueSource() = default;
  // A new walk from the first value.
  virtual std::unique_ptr<Cursor> walk() const = 0;
};

// Values in memory. Requires: the span outlives the source.
class SpanValueSource final : public U64ValueSource {
 public:
  explicit SpanValueSource(std::span<const std::uint64_t> values) : values_(values) {}

  std::unique_ptr<Cursor> walk() const override { return std::make_unique<SpanCursor>(values_); }

 private:
  class SpanCursor final : public Cursor {
   public:
    explicit SpanCursor(std::span<const std::uint64_t> rest) : rest_(rest) {}
    std::size_t read(std::span<std::uint64_t> out) override {
      const std::size_t n = std::min(out.size(), rest_.size());
      std::copy_n(rest_.begin(), n, out.begin());
      rest_ = rest_.subspan(n);
      return n;
    }

   private:
    std::span<const std::uint64_t> rest_;
  };

  std::span<const std::uint64_t> values_;
};

// The values of a reader (a column or a view), read in runs.
class ReaderValueSource final : public U64ValueSource {
 public:
  explicit ReaderValueSource(ColumnValues<std::uint64_t> reader) : reader_(std::move(reader)) {}

  std::unique_ptr<Cursor> walk() const override { return std::make_unique<ReaderCursor>(*reader_); }

 private:
  class ReaderCursor final : public Cursor {
   public:
    explicit ReaderCursor(const ColumnValueReader<std::uint64_t>& reader) : reader_(reader) {}
    std::size_t read(std::span<std::uint64_t> out) override {
      const std::size_t n = std::min<std::size_t>(out.size(), reader_.num_values() - next_);
      reader_.values_in_range(next_, out.first(n));
      next_ += static_cast<std::uint32_t>(n);
      return n;
    }

   private:
    const ColumnValueReader<std::uint64_t>& reader_;
    std::uint32_t next_ = 0;
  };

  ColumnValues<std::uint64_t> reader_;
};

// Calls fn(value) for every value of one walk, in order.
template <class Fn>
void for_each_value(const U64ValueSource& source, Fn&& fn) {
  std::uint64_t buffer[256];
  auto cursor = source.walk();
  while (const std::size_t n = cursor->read(buffer)) {
    for (std::size_t i = 0; i < n; ++i) fn(buffer[i]);
  }
}

}  // namespace obrinda::columnar
