#pragma once
// Views: readers that wrap another reader and present its values in another type. The
// columnar merge reads typed columns in their stored u64 form; numerical coercion reads
// integer columns as floats or as the other integer type. A view keeps its inner reader alive.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"
#include "obrinda/columnar/column_values/stored_value.hpp"

namespace obrinda::columnar {

// `Conversion` gives `static To to(From)` for values and
// `static std::optional<std::pair<From, From>> bounds(To low, To high)` for the inner range
// (nothing when no inner value can be in range).
template <class To, class From, class Conversion>
class ConvertingView final : public ColumnValueReaderImpl<ConvertingView<To, From, Conversion>, To> {
 public:
  explicit ConvertingView(ColumnValues<From> inner) : inner_(std::move(inner)) {}

  To get(std::uint32_t position) const { return Conversion::to(inner_->value_at(position)); }

  void values_in_range(std::uint32_t first, std::span<To> out) const override {
    From buffer[128];
    for (std::size_t done = 0; done < out.size();) {
      const std::size_t n = std::min(out.size() - done, std::size(buffer));
      inner_->values_in_range(static_cast<std::uint32_t>(first + done), std::span(buffer, n));
      for (std::size_t i = 0; i < n; ++i) out[done + i] = Conversion::to(buffer[i]);
      done += n;
    }
  }
  void rows_for_value_range(To low, To high, std::uint32_t first, std::uint32_t end,
                            std::vector<std::uint32_t>& positions) const override {
    const auto inner_bounds = Conversion::bounds(low, high);
    if (!inner_bounds) return;
    inner_->rows_for_value_range(inner_bounds->first, inner_bounds->second, first, end, positions);
  }
  To min_value() const override { return Conversion::to(inner_->min_value()); }
  To max_value() const override { return Conversion::to(inner_->max_value()); }
  std::uint32_t num_values() const override { return inner_->num_values(); }

 private:
  ColumnValues<From> inner_;
};

namespace view_conversions {

// Typed values as their stored u64 form.
template <class From>
struct ToStored {
  static std::uint64_t to(From v) { return to_stored(v); }
  static std::optional<std::pair<From, From>> bounds(std::uint64_t low, std::uint64_t high) {
    return std::pair{from_stored<From>(low), from_stored<From>(high)};
  }
};

// Booleans are stored as 0 and 1 only: a low bound above 1 selects nothing, and a high bound
// above 1 acts as 1 (mapping bounds with != 0 would let [2, 5] select every true).
template <>
struct ToStored<bool> {
  static std::uint64_t to(bool v) { return v ? 1 : 0; }
  static std::optional<std::pair<bool, bool>> bounds(std::uint64_t low, std::uint64_t high) {
    if (low > 1) return std::nullopt;
    return std::pair{low != 0, high != 0};
  }
};

// Integers read as the nearest double. Float bounds become integer bounds rounded inward
// (low up, high down) and saturated; NaN becomes 0.
template <class From>
struct IntToF64 {
  static double to(From v) { return static_cast<double>(v); }
  static From saturate(double d) {
    constexpr double kUpper = std::is_signed_v<From> ? 9223372036854775808.0 : 18446744073709551616.0;
    constexpr double kLower = std::is_signed_v<From> ? -9223372036854775808.0 : 0.0;
    if (std::isnan(d)) return 0;
    if (d >= kUpper) return std::numeric_limits<From>::max();
    if (d < kLower) return std::numeric_limits<From>::min();
    return static_cast<From>(d);
  }
  static std::optional<std::pair<From, From>> bounds(double low, double high) {
    // A high bound below every integer of the type admits nothing rather than the smallest.
    if (!std::isnan(high) && high < static_cast<double>(std::numeric_limits<From>::min())) {
      return std::nullopt;
    }
    return std::pair{saturate(std::ceil(low)), saturate(std::floor(high))};
  }
};

// U64 values read as I64 with the same bits; only made when every value is at most 2^63 - 1,
// so negative bounds are clamped to 0.
struct U64AsI64 {
  static std::int64_t to(std::uint64_t v) { return static_cast<std::int64_t>(v); }
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> bounds(std::int64_t low,
                                                                       std::int64_t high) {
    if (high < 0) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(std::max<std::int64_t>(low, 0)),
                     static_cast<std::uint64_t>(high)};
  }
};

// I64 values read as U64 with the same bits; only made when no value is negative, so bounds
// above 2^63 - 1 are clamped to it.
struct I64AsU64 {
  static std::uint64_t to(std::int64_t v) { return static_cast<std::uint64_t>(v); }
  static std::optional<std::pair<std::int64_t, std::int64_t>> bounds(std::uint64_t low,
                                                                     std::uint64_t high) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (low > kMax) return std::nullopt;
    return std::pair{static_cast<std::int64_t>(low), static_cast<std::int64_t>(std::min(high, kMax))};
  }
};

}  // namespace view_conversions

// The stored u64 form of I64, DateTime, Bool, F64 or U64 values (U64 is returned as it is).
template <class From>
ColumnValues<std::uint64_t> stored_u64_view(ColumnValues<From> inner) {
  if constexpr (std::is_same_v<From, std::uint64_t>) {
    return inner;
  } else {
    return std::make_shared<const ConvertingView<std::uint64_t, From, view_conversions::ToStored<From>>>(
        std::move(inner));
  }
}

// I64 or U64 values as the nearest doubles.
template <class From>
ColumnValues<double> f64_view(ColumnValues<From> inner) {
  static_assert(std::is_same_v<From, std::int64_t> || std::is_same_v<From, std::uint64_t>);
  return std::make_shared<const ConvertingView<double, From, view_conversions::IntToF64<From>>>(
      std::move(inner));
}

// U64 values as I64. Requires: inner->max_value() <= 2^63 - 1.
inline ColumnValues<std::int64_t> i64_view(ColumnValues<std::uint64_t> inner) {
  return std::make_shared<const ConvertingView<std::int64_t, std::uint64_t, view_conversions::U64AsI64>>(
      std::move(inner));
}

// I64 values as U64. Requires: inner->min_value() >= 0.
inline ColumnValues<std::uint64_t> u64_view(ColumnValues<std::int64_t> inner) {
  return std::make_shared<const ConvertingView<std::uint64_t, std::int64_t, view_conversions::I64AsU64>>(
      std::move(inner));
}

}  // namespace obrinda::columnar
