#pragma once
// The stored form of column values: every value type maps to an unsigned 64-bit number by a
// map that keeps the order (a < b exactly when stored(a) < stored(b)).

#include <bit>
#include <compare>
#include <cstdint>

namespace obrinda::columnar {

// A date as its signed 64-bit timestamp; stored like an I64.
struct DateTime {
  std::int64_t timestamp = 0;

  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

inline constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

template <class T>
struct StoredMap;

template <>
struct StoredMap<std::uint64_t> {
  static constexpr std::uint64_t to_stored(std::uint64_t v) { return v; }
  static constexpr std::uint64_t from_stored(std::uint64_t s) { return s; }
};

template <>
struct StoredMap<std::int64_t> {
  static constexpr std::uint64_t to_stored(std::int64_t v) {
    return static_cast<std::uint64_t>(v) ^ kTopBit;
  }
  static constexpr std::int64_t from_stored(std::uint64_t s) {
    return static_cast<std::int64_t>(s ^ kTopBit);
  }
};

template <>
struct StoredMap<DateTime> {
  static constexpr std::uint64_t to_stored(DateTime v) {
    return StoredMap<std::int64_t>::to_stored(v.timestamp);
  }
  static constexpr DateTime from_stored(std::uint64_t s) {
    return DateTime{StoredMap<std::int64_t>::from_stored(s)};
  }
};

// Negative floats have all bits inverted, others only the sign bit set, so that the stored
// order is -inf < ... < -0.0 < +0.0 < ... < +inf.
template <>
struct StoredMap<double> {
  static constexpr std::uint64_t to_stored(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits & kTopBit) ? ~bits : bits | kTopBit;
  }
  static constexpr double from_stored(std::uint64_t s) {
    return std::bit_cast<double>((s & kTopBit) ? s & ~kTopBit : ~s);
  }
};

template <>
struct StoredMap<bool> {
  static constexpr std::uint64_t to_stored(bool v) { return v ? 1 : 0; }
  static constexpr bool from_stored(std::uint64_t s) { return s != 0; }
};

// Start offsets of multivalued column indexes.
template <>
struct StoredMap<std::uint32_t> {
  static constexpr std::uint64_t to_stored(std::uint32_t v) { return v; }
  static constexpr std::uint32_t from_stored(std::uint64_t s) { return static_cast<std::uint32_t>(s); }
};

template <class T>
constexpr std::uint64_t to_stored(T v) {
  return StoredMap<T>::to_stored(v);
}

template <class T>
constexpr T from_stored(std::uint64_t s) {
  return StoredMap<T>::from_stored(s);
}

}  // namespace obrinda::columnar
