#pragma once
// SegmentId: the identity of a segment, 16 bytes of a random version-4 UUID. File names use
// 32 lower-case hex digits, "meta.json" the 36-character hyphenated form, logs the first 8.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace obrinda::index {

class SegmentId {
 public:
  SegmentId() = default;  // all zero
  explicit SegmentId(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // 16 bytes from the operating system's random source, with the version-4 and variant bits.
  static SegmentId generate_random();

  // Parses 32 hex digits, the hyphenated 36-character form, that form in braces, or after
  // "urn:uuid:"; hex digits in either case. The error is the reason, without a prefix.
  static std::expected<SegmentId, std::string> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  // "0123456789abcdef0123456789abcdef"
  std::string uuid_string() const;
  // "01234567-89ab-cdef-0123-456789abcdef"
  std::string hyphenated() const;
  // The first 8 digits.
  std::string short_uuid_string() const;

  friend auto operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

struct SegmentIdHash {
  std::size_t operator()(const SegmentId& id) const;
};

}  // namespace obrinda::index
