/*
 * Lower-cases a token by one of two routes. Pure ASCII text is changed in its own bytes; other
 * text is decoded character by character, mapped through ICU and rebuilt in a buffer, which is
 * then swapped with the token's text so that both strings' room can serve later tokens.
 */
#include "obrinda/tokenizer/lower_case_filter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "obrinda/common/utf8.hpp"

namespace obrinda::tokenizer {
namespace {

bool is_ascii(std::string_view text) {
  // Eight bytes at a time: any high bit in the word means a non-ASCII byte.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<std::uint8_t>(text[i]) >= 0x80) return false;
  }
  return true;
}

void append_lower_char(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
    return;
  }
  // One character on its own: no neighbour for a context rule to look at.
  UChar src[2];
  // A code point above U+FFFF takes two UTF-16 units, hence the room for two.
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
  // One character can become several: U+0130 gives 'i' followed by U+0307.
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t dst_len = u_strToLower(dst, 8, src, src_len, "", &status);
  // A character ICU cannot map is kept as it is.
  if (U_FAILURE(status)) {
    common::append_utf8(out, cp);
    return;
  }
  for (int32_t i = 0; i < dst_len;) {
    UChar32 c;
    U16_NEXT_UNSAFE(dst, i, c);
    common::append_utf8(out, static_cast<char32_t>(c));
  }
}

}  // namespace

void append_lower_case(std::string_view text, std::string& out) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    pos += decode_utf8_char(text, pos, cp);
    append_lower_char(cp, out);
  }
}

bool LowerCaseFilter::apply(Token& token) {
  if (is_ascii(token.text)) {
    for (char& c : token.text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return true;
  }
  // The last swap left an earlier token's text in here.
  buffer_.clear();
  buffer_.reserve(std::max<std::size_t>(50, token.text.size()));
  append_lower_case(token.text, buffer_);
  std::swap(buffer_, token.text);
  return true;
}

}  // namespace obrinda::tokenizer
