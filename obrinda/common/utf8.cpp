/*
 * Decodes just enough of UTF-8 to tell where valid sequences end, and encodes single code points.
 * Validation and lossy conversion both walk the text by calling utf8_sequence_length: a nonzero
 * length is the step to the next sequence, and 0 makes the first give up and the second emit a
 * replacement. The functions keep no state between calls.
 */
#include "obrinda/common/utf8.hpp"

#include <cstdint>

namespace obrinda::common {

// Requires i < text.size(), as the lead byte is read before any length check. The lead byte fixes
// the length and, for four values, narrows the range of the second byte; later bytes need only be
// continuation bytes.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t b0 = at(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // A smaller second byte would encode a value that fits in two bytes: E0 9F BF would be U+07FF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // Below 0x90 the value would fit in three bytes; above 0x8F after F4 it would pass U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads at i + 1 and beyond, which would otherwise run past the end.
  if (text.size() - i < len) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: a replacement takes three bytes, so a single bad byte can make the output
  // longer than the input.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = utf8_sequence_length(bytes, i);
    if (len != 0) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    // One replacement per maximal invalid prefix: skip the lead byte and the continuation
    // bytes that could still have belonged to it.
    out += "\xEF\xBF\xBD";
    std::uint8_t b0 = static_cast<std::uint8_t>(bytes[i]);
    std::size_t want = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 1;
    std::size_t k = 1;
    while (k < want && i + k < bytes.size()) {
      std::uint8_t b = static_cast<std::uint8_t>(bytes[i + k]);
      std::uint8_t lo = 0x80, hi = 0xBF;
      if (k == 1) {
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
      }
      // Stops before a byte that cannot continue the sequence, so that it is examined afresh. E2
      // 82 41 gives one replacement and then "A", while ED A0 80 gives three, as A0 is refused
      // after ED.
      if (b < lo || b > hi) break;
      ++k;
    }
    i += k;
  }
  return out;
}

// Splits the value into six-bit groups, highest first, behind a lead byte that marks the length.
// U+20AC takes the three-byte branch: 2, 2 and 0x2C become E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace obrinda::common
