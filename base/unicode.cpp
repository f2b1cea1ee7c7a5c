/*
 * Converts between UTF-8 and UTF-16, checks and repairs UTF-8, and lower-cases, trims and splits
 * text. ICU does the decoding and the rules beyond ASCII, while plain ASCII takes shorter ways
 * that do not call it. The trimming and splitting functions return views into the caller's text,
 * which must outlive them.
 */
#include "base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace nolvo::unicode {

namespace {

// Bytes before the first one outside ASCII.
size_t ascii_prefix_size(std::string_view bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    // Bytes outside ASCII have their top bit set, so one mask tests eight at once in either byte
    // order. The loop below then finds the exact byte.
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

// UTF-8 of `units` code units read through `unit`; each unpaired surrogate becomes U+FFFD.
template <class Unit>
std::string utf16_units_to_utf8(size_t units, Unit unit) {
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      char16_t next = unit(i + 1);
      if (next >= 0xDC00 && next < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached with a lone surrogate or a plain unit. The unit after a lone high surrogate is not
    // consumed, so it is still converted on its own.
    append_utf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

}  // namespace

std::string utf16le_to_utf8(std::string_view bytes) {
  return utf16_units_to_utf8(bytes.size() / 2, [&](size_t i) {
    // Low byte first. Without the uint8_t casts, bytes from 0x80 up could be sign-extended and
    // spoil the other half.
    return static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  });
}

std::string utf16_to_utf8(std::u16string_view text) {
  return utf16_units_to_utf8(text.size(), [&](size_t i) { return text[i]; });
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: a character never takes more UTF-16 units than UTF-8 bytes.
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = 0;
  const auto length = static_cast<int32_t>(utf8.size());
  while (i < length) {
    UChar32 c;
    // Moves `i` past the character or the invalid sequence; the latter gives a negative `c`.
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600: its upper bits 0x3D give D83D, its lower ten bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  // An ASCII prefix ends on a character boundary, so decoding can start right after it.
  int32_t i = static_cast<int32_t>(ascii_prefix_size(bytes));
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_lower(std::string_view utf8) {
  if (ascii_prefix_size(utf8) == utf8.size()) {
    // Full case mapping leaves ASCII in ASCII.
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Repaired before ICU sees it, so the early returns below also give valid UTF-8, only not
  // lower-cased.
  std::string text = is_valid_utf8(utf8) ? std::string(utf8) : lossy_utf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return text;
  // Room to grow, as lower-casing can lengthen text: U+0130 goes from two bytes to three.
  std::string out(text.size() + 16, '\0');
  for (;;) {
    // ICU calls do nothing when handed a failed status, so the overflow must be cleared before the
    // next try.
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the next round fits.
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<size_t>(n));
    return out;
  }
}

namespace {

// Unicode's White_Space, answered for ASCII without ICU: the library is not loaded for texts that
// need nothing else of it (a plain query, a path).
bool white_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(c);
}

}  // namespace

bool is_white_space(char32_t c) { return white_space(static_cast<UChar32>(c)); }

namespace {

// The offset where the run of characters from `begin` whose white-space test equals `white` ends.
int32_t run_end(const uint8_t* s, int32_t begin, int32_t length, bool white) {
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An invalid sequence counts as not white: it ends a run of white space and stays part of a
    // word.
    if ((c >= 0 && white_space(c)) != white) break;
    begin = next;
  }
  return begin;
}

}  // namespace

std::string_view trim(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  int32_t begin = run_end(s, 0, length, true);
  int32_t end = length;
  // Stops at `begin`, so text of white space alone gives an empty view.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !white_space(c)) break;
    end = prev;
  }
  return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string_view trim_start(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  return utf8.substr(static_cast<size_t>(run_end(s, 0, static_cast<int32_t>(utf8.size()), true)));
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  std::vector<std::string_view> words;
  // `at` stands on a character that is not white at the start of each round, so no word is empty
  // and every round advances.
  for (int32_t at = run_end(s, 0, length, true); at < length;) {
    int32_t end = run_end(s, at, length, false);
    words.push_back(utf8.substr(static_cast<size_t>(at), static_cast<size_t>(end - at)));
    at = run_end(s, end, length, true);
  }
  return words;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes must be compared first: std::equal reads as many bytes of `b` as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // A byte outside `blanks` exists here, so the search from the end finds one too.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace nolvo::unicode
