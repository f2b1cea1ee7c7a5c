/*
 * Turns an AggregationError into its display message and its debug form, with a helper that scales
 * byte counts. Both conversions switch on the error's kind and read just the fields that belong to
 * it: text, the date histogram kind with text, or limit and current. The date histogram part comes
 * from one shared helper, so the two forms agree on it.
 */
#include "obrinda/core/internal/aggregation_error.hpp"

#include <cstdio>

#include "obrinda/core/debug_text.hpp"

namespace obrinda::core {
namespace {

std::string_view date_histogram_kind_name(AggregationError::DateHistogramKind kind) {
  using K = AggregationError::DateHistogramKind;
  // There is no default label, so a compiler with enum warnings on can point out an enumerator
  // added without a case. The return after the switch serves values outside the enumerators.
  switch (kind) {
    case K::kUnitNotRecognized: return "UnitNotRecognized";
    case K::kNumberMissing: return "NumberMissing";
    case K::kUnitMissing: return "UnitMissing";
    case K::kInvalidOffset: return "InvalidOffset";
    case K::kOutOfBounds: return "OutOfBounds";
  }
  return "UnitNotRecognized";
}

std::string date_histogram_debug(const AggregationError& error) {
  return std::string(date_histogram_kind_name(error.date_histogram_kind)) + "(" +
         debug_quote(error.text) + ")";
}

}  // namespace

// Units are powers of 1000, so 1500 gives "1.50 KB". The unit is picked before rounding: 999999
// stays in KB and prints as "1000.00 KB".
std::string format_byte_size(std::uint64_t bytes) {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  // Largest first, because the loop stops at the first unit that fits; in rising order every count
  // from 1000 up would print in KB.
  static const Unit kUnits[] = {{1'000'000'000'000'000, "PB"}, {1'000'000'000'000, "TB"},
                                {1'000'000'000, "GB"},         {1'000'000, "MB"},
                                {1'000, "KB"}};
  for (const Unit& unit : kUnits) {
    if (bytes >= unit.size) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f %s",
                    static_cast<double>(bytes) / static_cast<double>(unit.size), unit.name);
      return buf;
    }
  }
  return std::to_string(bytes) + " B";
}

std::string aggregation_error_text(const AggregationError& error) {
  using K = AggregationError::Kind;
  switch (error.kind) {
    case K::kInternalError: return "InternalError: " + error.text;
    case K::kInvalidRequest: return "InvalidRequest: " + error.text;
    case K::kDateHistogramParseError:
      return "Date histogram parse error: " + date_histogram_debug(error);
    case K::kMemoryExceeded:
      // Memory figures are scaled here, while the debug form keeps exact bytes: a limit of 1500000
      // reads "1.50 MB" in this text and 1500000 there.
      return "Aborting aggregation because memory limit was exceeded. Limit: " +
             format_byte_size(error.limit) + ", Current: " + format_byte_size(error.current);
    case K::kBucketLimitExceeded:
      return "Aborting aggregation because bucket limit was exceeded. Limit: " +
             std::to_string(error.limit) + ", Current: " + std::to_string(error.current);
  }
  return {};
}

std::string aggregation_error_debug(const AggregationError& error) {
  using K = AggregationError::Kind;
  switch (error.kind) {
    case K::kInternalError: return "InternalError(" + debug_quote(error.text) + ")";
    case K::kInvalidRequest: return "InvalidRequest(" + debug_quote(error.text) + ")";
    case K::kDateHistogramParseError:
      return "DateHistogramParseError(" + date_histogram_debug(error) + ")";
    case K::kMemoryExceeded:
      return "MemoryExceeded { limit: " + std::to_string(error.limit) +
             ", current: " + std::to_string(error.current) + " }";
    case K::kBucketLimitExceeded:
      return "BucketLimitExceeded { limit: " + std::to_string(error.limit) +
             ", current: " + std::to_string(error.current) + " }";
  }
  return {};
}

}  // namespace obrinda::core
