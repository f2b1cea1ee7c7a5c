#pragma once
// ColumnValueReader<T>: the one interface over the values of a column, in the column's value
// type. A position is an index into the column's value sequence (the row id for a column
// with one value per row). Readers are immutable and shared between threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"

namespace obrinda::columnar {

// A forward iterator over a reader's values. Requires: the reader outlives it.
template <class T>
class ValueIterator {
 public:
  virtual ~ValueIterator() = default;
  virtual std::optional<T> next() = 0;
  // Values not yet yielded (exact).
  virtual std::uint32_t remaining() const = 0;
  // Reads and discards up to n values; returns how many of the n were not skipped because
  // the values ran out (0 when all were).
  std::uint64_t skip(std::uint64_t n) {
    for (; n > 0; --n) {
      if (!next()) return n;
    }
    return 0;
  }
};

template <class T>
class ColumnValueReader {
 public:
  virtual ~ColumnValueReader() = default;

  // Requires: position < num_values().
  virtual T value_at(std::uint32_t position) const = 0;
  // out[i] = value_at(positions[i]). Requires equal lengths; otherwise stops the process with
  // "assertion failed: indexes.len() == output.len()".
  virtual void values_at(std::span<const std::uint32_t> positions, std::span<T> out) const = 0;
  // The same with every value present; absent rows are the column index's business.
  virtual void optional_values_at(std::span<const std::uint32_t> positions,
                                  std::span<std::optional<T>> out) const = 0;
  // out[i] = value_at(first + i). Requires: first + out.size() <= num_values().
  virtual void values_in_range(std::uint32_t first, std::span<T> out) const = 0;
  // Appends the positions p, first <= p < min(end, num_values()), whose value lies in
  // [low, high], in ascending order. Callers pass an empty list.
  virtual void rows_for_value_range(T low, T high, std::uint32_t first, std::uint32_t end,
                                    std::vector<std::uint32_t>& positions) const = 0;
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;
  virtual std::uint32_t num_values() const = 0;
  // Yields value_at(0) .. value_at(num_values() - 1).
  virtual std::unique_ptr<ValueIterator<T>> iterate() const = 0;
};

template <class T>
using ColumnValues = std::shared_ptr<const ColumnValueReader<T>>;

[[noreturn]] void batch_length_mismatch();

// The batch requests and the iterator written once over a reader's own inline read,
// `Derived::get(position)`; every reader type gets its own copy with the read inlined.
template <class Derived, class T>
class ColumnValueReaderImpl : public ColumnValueReader<T> {
 public:
  T value_at(std::uint32_t position) const final { return self().get(position); }

  void values_at(std::span<const std::uint32_t> positions, std::span<T> out) const final { gather(positions, out); }

  void optional_values_at(std::span<const std::uint32_t> positions,
                          std::span<std::optional<T>> out) const final {
    gather(positions, out);
  }

  std::unique_ptr<ValueIterator<T>> iterate() const final {
    return std::make_unique<Iterator>(self());
  }

 private:
  class Iterator final : public ValueIterator<T> {
   public:
    explicit Iterator(const Derived& reader) : reader_(reader), end_(reader.num_values()) {}
    std::optional<T> next() override {
      if (next_ >= end_) return std::nullopt;
      return reader_.get(next_++);
    }
    std::uint32_t remaining() const override { return end_ - next_; }

   private:
    const Derived& reader_;
    std::uint32_t next_ = 0;
    std::uint32_t end_;
  };

  const Derived& self() const { return static_cast<const Derived&>(*this); }

  // Reads four positions before storing them so the reads can overlap.
  template <class Out>
  void gather(std::span<const std::uint32_t> positions, std::span<Out> out) const {
    if (positions.size() != out.size()) batch_length_mismatch();
    const std::size_t n = positions.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const T a = self().get(positions[i]);
      const T b = self().get(positions[i + 1]);
      const T c = self().get(positions[i + 2]);
      const T d = self().get(positions[i + 3]);
      out[i] = a;
      out[i + 1] = b;
      out[i + 2] = c;
      out[i + 3] = d;
    }
    for (; i < n; ++i) out[i] = self().get(positions[i]);
  }
};

}  // namespace obrinda::columnar
