#include "src/drives/command_output.hpp"

#include "base/unicode.hpp"

namespace nolvo::drives {
namespace {

// Whether a UTF-16LE code unit of `bytes` is no control character (U+0000..U+001F,
// U+007F..U+009F). Surrogates count as characters: they decode to one or to U+FFFD.
bool has_non_control_unit(std::string_view bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned u = static_cast<uint8_t>(bytes[i]) | (static_cast<unsigned>(static_cast<uint8_t>(bytes[i + 1])) << 8);
    if (u > 0x1F && (u < 0x7F || u > 0x9F)) return true;
  }
  return false;
}

bool has_zero_at_odd_offset(std::string_view bytes) {
  for (size_t i = 1; i < bytes.size(); i += 2) {
    if (bytes[i] == '\0') return true;
  }
  return false;
}

}  // namespace

std::string decode_command_output(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
    bool marked = bytes[0] == '\xFF' && bytes[1] == '\xFE';
    if (marked || has_zero_at_odd_offset(bytes)) {
      std::string_view units = marked ? bytes.substr(2) : bytes;
      if (has_non_control_unit(units)) return unicode::utf16le_to_utf8(units);
    }
  }
  return unicode::lossy_utf8(bytes);
}

}  // namespace nolvo::drives
