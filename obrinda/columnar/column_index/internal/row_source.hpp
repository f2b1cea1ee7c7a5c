#pragma once
// RowIdSource: ascending u32 row ids, walkable more than once (an index writer walks its rows
// once per pass).

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

namespace obrinda::columnar {

class RowIdSource {
 public:
  class Cursor {
   public:
    virtual ~Cursor() = default;
    // Fills the front of `out` with the next rows and returns how many; 0 at the end.
    virtual std::size_t read(std::span<std::uint32_t> out) = 0;
  };

  virtual ~RowIdSource() = default;
  // A new walk from the first row.
  virtual std::unique_ptr<Cursor> walk() const = 0;
};

// Rows in memory. Requires: the span outlives the source.
class SpanRowIdSource final : public RowIdSource {
 public:
  explicit SpanRowIdSource(std::span<const std::uint32_t> rows) : rows_(rows) {}

  std::unique_ptr<Cursor> walk() const override { return std::make_unique<SpanCursor>(rows_); }

 private:
  class SpanCursor final : public Cursor {
   public:
    explicit SpanCursor(std::span<const std::uint32_t> rest) : rest_(rest) {}
    std::size_t read(std::span<std::uint32_t> out) override {
      const std::size_t n = std::min(out.size(), rest_.size());
      std::copy_n(rest_.begin(), n, out.begin());
      rest_ = rest_.subspan(n);
      return n;
    }

   private:
    std::span<const std::uint32_t> rest_;
  };

  std::span<const std::uint32_t> rows_;
};

}  // namespace obrinda::columnar
