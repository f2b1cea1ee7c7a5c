#pragma once
// Errors of aggregations, as the engine's error type carries them.

#include <cstdint>
#include <string>

namespace obrinda::core {

struct AggregationError {
  enum class Kind : std::uint8_t {
    kInternalError,
    kInvalidRequest,
    kDateHistogramParseError,
    kMemoryExceeded,
    kBucketLimitExceeded,
  };
  // Kinds of a date histogram parse error.
  enum class DateHistogramKind : std::uint8_t {
    kUnitNotRecognized,
    kNumberMissing,
    kUnitMissing,
    kInvalidOffset,
    kOutOfBounds,
  };

  Kind kind = Kind::kInternalError;
  std::string text;  // kInternalError, kInvalidRequest, kDateHistogramParseError
  DateHistogramKind date_histogram_kind = DateHistogramKind::kUnitNotRecognized;
  std::uint64_t limit = 0;    // kMemoryExceeded (bytes), kBucketLimitExceeded (count)
  std::uint64_t current = 0;  // likewise
};

std::string aggregation_error_text(const AggregationError& error);
std::string aggregation_error_debug(const AggregationError& error);

// "N B" below 1000, else two decimals of the largest of KB, MB, GB, TB, PB not above it.
std::string format_byte_size(std::uint64_t bytes);

}  // namespace obrinda::core
