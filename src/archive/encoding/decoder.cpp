/*
 * Decodes bytes in a named encoding to UTF-8 text and flags malformed input instead of failing on
 * it. encoding_for_label turns a loose label into the exact name that the decode functions compare
 * against. decode tests for a byte order mark and otherwise passes the input to
 * decode_without_bom, which picks the decoder. The decoders in the anonymous namespace keep their
 * state in local variables and send code points or errors to a Sink, whose result they move out at
 * the end.
 */
#include "src/archive/encoding/decoder.hpp"

#include <cstdint>
#include <span>

#include "src/archive/encoding/internal/cjk.hpp"
#include "src/archive/encoding/internal/decode_support.hpp"
#include "src/archive/encoding/internal/tables.hpp"

namespace nolvo::archive::encoding {
namespace {

// `lower` and `upper` bound the next continuation byte. Some lead bytes narrow them, so a bad
// sequence is caught at its second byte: for E0 80 80 the first 80 is below A0, and both 80 bytes
// are then rejected as leads, three errors in all.
Decoded decode_utf8(std::string_view bytes) {
  Sink sink;
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  uint8_t lower = 0x80;
  uint8_t upper = 0xBF;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (needed == 0) {
      if (b < 0x80) {
        sink.put(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        code_point = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // Lower values would be overlong forms of code points below U+0800.
        if (b == 0xE0) lower = 0xA0;
        // Higher values would encode the surrogates U+D800 to U+DFFF.
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        code_point = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // Lower values would be overlong forms of code points below U+10000.
        if (b == 0xF0) lower = 0x90;
        // Higher values would pass U+10FFFF.
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = b & 0x7;
      } else {
        sink.error();
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte starts over after the error.
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      sink.error();
      // Undoes the loop's increment. It cannot repeat forever, because `needed` is now 0 and the
      // next pass consumes the byte.
      --i;
      continue;
    }
    // The narrowed range applies to the first continuation byte alone.
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (b & 0x3F);
    if (++seen == needed) {
      sink.put(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence is one error, however many bytes are lacking.
  if (needed != 0) sink.error();
  return std::move(sink.result);
}

Decoded decode_single_byte(std::span<const uint32_t> index, std::string_view bytes) {
  Sink sink;
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      sink.put(b);
      continue;
    }
    // Byte 0x80 is slot 0 of the index and 0xFF is slot 127.
    uint32_t c = index_code_point(index, b - 0x80);
    if (c == kNoCodePoint) {
      sink.error();
    } else {
      sink.put(c);
    }
  }
  return std::move(sink.result);
}

Decoded decode_shift_jis(std::string_view bytes) {
  auto jis0208 = index_named("jis0208");
  Sink sink;
  uint8_t lead = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (lead != 0) {
      uint8_t l = lead;
      lead = 0;
      // Trail bytes skip 0x7F and lead bytes jump from 0x9F to 0xE0; the two offsets close these
      // gaps.
      uint32_t offset = b < 0x7F ? 0x40 : 0x41;
      uint32_t lead_offset = l < 0xA0 ? 0x81 : 0xC1;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) {
        // Each lead covers 188 trails: 83 65 gives 2 * 188 + 37 = 413.
        size_t pointer = (l - lead_offset) * 188 + b - offset;
        // This range maps straight to private use code points without the index: F0 40 gives 47 *
        // 188 = 8836, hence U+E000.
        if (pointer >= 8836 && pointer <= 10715) {
          sink.put(static_cast<char32_t>(0xE000 - 8836 + pointer));
          continue;
        }
        uint32_t c = index_code_point(jis0208, pointer);
        if (c != kNoCodePoint) {
          sink.put(c);
          continue;
        }
      }
      sink.error();
      if (b < 0x80) --i;  // An ASCII byte is read again.
      continue;
    }
    if (b <= 0x80) {
      sink.put(b);
    } else if (b >= 0xA1 && b <= 0xDF) {
      // Single-byte half-width katakana: A6 becomes U+FF66.
      sink.put(0xFF61 - 0xA1 + b);
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      lead = b;
    } else {
      sink.error();
    }
  }
  if (lead != 0) sink.error();
  return std::move(sink.result);
}

Decoded decode_euc_kr(std::string_view bytes) {
  auto euc_kr = index_named("euc-kr");
  Sink sink;
  uint8_t lead = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (lead != 0) {
      uint8_t l = lead;
      lead = 0;
      if (b >= 0x41 && b <= 0xFE) {
        // Each lead covers 190 trails: B0 A1 gives 47 * 190 + 96 = 9026.
        uint32_t c = index_code_point(euc_kr, (l - 0x81) * 190 + (b - 0x41));
        if (c != kNoCodePoint) {
          sink.put(c);
          continue;
        }
      }
      sink.error();
      // An ASCII byte after a bad lead is kept as a character of its own; a higher byte is
      // consumed with the error.
      if (b < 0x80) --i;
      continue;
    }
    if (b < 0x80) {
      sink.put(b);
    } else if (b >= 0x81 && b <= 0xFE) {
      lead = b;
    } else {
      sink.error();
    }
  }
  if (lead != 0) sink.error();
  return std::move(sink.result);
}

Decoded decode_utf16(std::string_view bytes, bool big_endian) {
  Sink sink;
  char32_t lead_surrogate = 0;
  size_t i = 0;
  // Written as i + 1 so that empty input does not wrap around. After the loop, i is below the size
  // only when one byte is left over.
  for (; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<uint8_t>(bytes[i]);
    auto b1 = static_cast<uint8_t>(bytes[i + 1]);
    char32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    if (lead_surrogate != 0) {
      char32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        sink.put(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unit is read again after the error.
      sink.error();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      sink.error();
    } else {
      sink.put(unit);
    }
  }
  // An odd trailing byte or an unpaired lead at the end is one error.
  if (lead_surrogate != 0 || i < bytes.size()) sink.error();
  return std::move(sink.result);
}

Decoded decode_x_user_defined(std::string_view bytes) {
  Sink sink;
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    // Upper bytes move to private use code points, 0x80 to U+F780, so none is malformed.
    sink.put(b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80});
  }
  return std::move(sink.result);
}

bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

Result<std::string_view> encoding_for_label(std::string_view label) {
  std::string_view trimmed = label;
  while (!trimmed.empty() && is_ascii_whitespace(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_ascii_whitespace(trimmed.back())) trimmed.remove_suffix(1);
  for (const LabelEntry& entry : label_entries()) {
    if (equal_ignoring_case(trimmed, entry.label)) return entry.encoding;
  }
  // Quotes the label as given, with its white space.
  return fail("Unknown encoding: " + std::string(label));
}

// Names are compared exactly, letter case included, so labels have to go through
// encoding_for_label first.
Result<Decoded> decode_without_bom(std::string_view encoding, std::string_view bytes) {
  if (encoding == "UTF-8") return decode_utf8(bytes);
  if (encoding == "Shift_JIS") return decode_shift_jis(bytes);
  if (encoding == "EUC-KR") return decode_euc_kr(bytes);
  if (encoding == "Big5") return decode_big5(bytes);
  if (encoding == "gb18030" || encoding == "GBK") return decode_gb18030(bytes);
  if (encoding == "EUC-JP") return decode_euc_jp(bytes);
  if (encoding == "ISO-2022-JP") return decode_iso_2022_jp(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding == "x-user-defined") return decode_x_user_defined(bytes);
  if (encoding == "replacement") {
    // Whatever its length, non-empty input becomes a single U+FFFD; empty input stays empty and
    // well formed.
    Decoded d;
    if (!bytes.empty()) {
      d.malformed = true;
      append_utf8(d.text, kReplacement);
    }
    return d;
  }
  // The single-byte family: each has an index of 128 code points named after it.
  std::string_view index_name = encoding == "ISO-8859-8-I" ? "iso-8859-8" : encoding;
  auto index = index_named(index_name);
  // The size test also turns away names that have no single-byte index.
  if (index.size() == 128) return decode_single_byte(index, bytes);
  return fail("Encoding not supported: " + std::string(encoding));
}

Result<Decoded> decode(std::string_view encoding, std::string_view bytes) {
  // The mark is cut off before decoding, so it does not appear in the text.
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_without_bom(encoding, bytes);
}

}  // namespace nolvo::archive::encoding
