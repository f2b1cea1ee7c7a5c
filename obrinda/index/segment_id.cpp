/*
 * Creates, parses and prints 16-byte segment ids. Every text form is derived from the same digit
 * sequence, high half of each byte first, and parse() reverses it, so printing a parsed id gives
 * the same digits in lower case. The hash for unordered containers works on the raw bytes.
 */
#include "obrinda/index/segment_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "obrinda/common/io_error.hpp"

namespace obrinda::index {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Returns -1 for anything but a hex digit, a hyphen included, which parse() uses to detect bad
// characters.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the first `count` digits, so 8 digits use bytes 0 to 3. `count` must not exceed 32, or
// the loop would read past the array.
std::string digits(const std::array<std::uint8_t, 16>& bytes, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; out.size() < count; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    if (out.size() < count) out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

// `index` counts from 0 and the message from 1. Bytes outside printable ASCII are shown as an
// escape, so a line feed appears as `\x0a`.
std::string invalid_character(char c, std::size_t index) {
  auto byte = static_cast<unsigned char>(c);
  std::string shown(1, c);
  if (byte < 0x20 || byte >= 0x7F) shown = std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
  return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `" + shown + "` at " + std::to_string(index + 1);
}

}  // namespace

SegmentId SegmentId::generate_random() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // One call may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from `filled` until all 16 are there.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      common::fatal(std::string("Failed to read random bytes for a segment id: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  // Byte 6 gets 4 as its high half, so 0xAB becomes 0x4B; byte 8 gets the top bits 10, so 0xFF
  // becomes 0xBF. The other 122 bits stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return SegmentId(bytes);
}

std::expected<SegmentId, std::string> SegmentId::parse(std::string_view text) {
  std::size_t offset = 0;  // of `text` within the original, for error positions
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
    offset = 1;
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    text = text.substr(9);
    offset = 9;
  }
  const bool hyphenated = text.size() == 36;
  // Both wrapped forms leave exactly 36 characters, so the length reported here is that of the
  // whole input. Braces around 32 bare digits are refused with length 34.
  if (!hyphenated && text.size() != 32) {
    return std::unexpected("invalid length: expected length 32 for simple format, found " +
                           std::to_string(text.size()));
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::unexpected(invalid_character(text[i], offset + i));
      continue;
    }
    int v = hex_value(text[i]);
    if (v < 0) return std::unexpected(invalid_character(text[i], offset + i));
    // `nibble` counts digits only, not hyphens, so both forms end at 32. For "ab" the byte becomes
    // 0xa0, then 0xab.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return SegmentId(bytes);
}

std::string SegmentId::uuid_string() const { return digits(bytes_, 32); }

std::string SegmentId::hyphenated() const {
  std::string simple = uuid_string();
  return simple.substr(0, 8) + '-' + simple.substr(8, 4) + '-' + simple.substr(12, 4) + '-' +
         simple.substr(16, 4) + '-' + simple.substr(20);
}

std::string SegmentId::short_uuid_string() const { return digits(bytes_, 8); }

std::size_t SegmentIdHash::operator()(const SegmentId& id) const {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, id.bytes().data(), 8);
  std::memcpy(&b, id.bytes().data() + 8, 8);
  // Without the multiplication, every id whose two halves are equal would hash alike. The halves
  // are read in the machine's byte order, so the value should not be stored.
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ULL));
}

}  // namespace obrinda::index
