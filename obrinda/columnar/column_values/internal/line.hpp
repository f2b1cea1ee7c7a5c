#pragma once
// A straight line over positions: slope as a signed 32.32 fixed-point number in two's
// complement, and intercept. eval(x) = intercept + ((slope * x) as a signed 64-bit product,
// shifted right by 32 keeping the sign), all modulo 2^64.

#include <cstdint>
#include <span>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::columnar {

struct Line {
  std::uint64_t slope = 0;
  std::uint64_t intercept = 0;

  std::uint64_t eval(std::uint32_t x) const {
    const auto product = static_cast<std::int64_t>(slope * std::uint64_t{x});
    return intercept + static_cast<std::uint64_t>(product >> 32);
  }

  friend bool operator==(const Line&, const Line&) = default;
};

// Fits a line through values y_0 .. y_(n-1) (n >= 1) such that every y_i - eval(i) is a
// non-negative residual, the smallest being 0. The slope joins the first and last value
// (0 when they are 2^32 or more apart, or n = 1); a falling slope is one unit of 2^-32 lower
// than exact so that no residual wraps.
Line line_fit_through_values(std::span<const std::uint64_t> values);

// VInt slope, then VInt intercept.
common::IoResult<void> line_serialize(const Line& line, common::Writer& out);

}  // namespace obrinda::columnar
