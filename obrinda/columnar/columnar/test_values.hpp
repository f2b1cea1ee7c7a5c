/*
 * Builds test inputs from plain literals; signed and floating values keep their raw 64 bits beside
 * their kind, so i64(-1) carries all ones and nothing is converted.
 */
#pragma once
// Test shorthands for the values a ColumnarWriter records.

#include <bit>
#include <cstdint>
#include <string_view>

#include "obrinda/columnar/columnar/writer.hpp"

namespace obrinda::columnar {

inline ColumnarWriter::Bytes b(std::string_view s) { return ColumnarWriter::bytes_of(s); }
inline NumericalValue i64(std::int64_t v) { return {NumericalKind::kI64, static_cast<std::uint64_t>(v)}; }
inline NumericalValue u64(std::uint64_t v) { return {NumericalKind::kU64, v}; }
inline NumericalValue f64(double v) { return {NumericalKind::kF64, std::bit_cast<std::uint64_t>(v)}; }

}  // namespace obrinda::columnar
