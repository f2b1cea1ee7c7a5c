#pragma once
// Unicode text rules: lossy UTF-8, full lower-casing, white space. ICU, root locale.

#include <string>
#include <string_view>
#include <vector>

namespace nolvo::unicode {

// `bytes` as valid UTF-8: each invalid sequence becomes U+FFFD. Only for display, keys and JSON.
std::string lossy_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Full Unicode lower-case form (one code point may become several), of the lossy text.
std::string to_lower(std::string_view utf8);

// `text` with only the ASCII letters A-Z lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

// `c` lower-cased when it is one of A-Z.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` and `b` are equal with the ASCII letters compared without case (protocol names,
// header names, drive letters); every other byte must match exactly.
bool iequals(std::string_view a, std::string_view b);

// Appends the UTF-8 form of the scalar value `c` (at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The UTF-16LE code units of `bytes` as UTF-8 (a trailing odd byte is ignored); each unpaired
// surrogate becomes U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

// UTF-16 text as UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// UTF-8 text as UTF-16; each invalid sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// Decodes the code point at `pos` of well-formed UTF-8 and advances past it (a sequence cut
// short by the end of `s` gives what its bytes hold).
inline char32_t next_code_point(std::string_view s, size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra && pos < s.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
  return c;
}

// The code points of well-formed UTF-8.
inline std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) out.push_back(next_code_point(s, pos));
  return out;
}

// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view utf8);

// `text` without leading and trailing bytes found in `blanks` (ASCII, such as " \t" for the
// white space of a protocol).
std::string_view trim(std::string_view text, std::string_view blanks);

// `text` without leading Unicode white space.
std::string_view trim_start(std::string_view utf8);

// The runs of `text` between Unicode white space, in order; none are empty.
std::vector<std::string_view> split_white_space(std::string_view utf8);

}  // namespace nolvo::unicode
