/*
 * Turns Big5, GB18030, EUC-JP and ISO-2022-JP bytes into UTF-8. Each decoder walks its input by
 * index, holds the bytes of an unfinished character in locals, computes a pointer from the
 * complete sequence and looks it up in an index table, then writes the code point or U+FFFD to a
 * Sink. Malformed bytes do not end the decoding: the error is recorded and bytes that may begin
 * something new are read again by stepping the loop index back. The step back counts on the loop's
 * own ++i, so it is one larger than the distance moved.
 */
#include "src/archive/encoding/internal/cjk.hpp"

#include <algorithm>
#include <cstdint>

#include "src/archive/encoding/internal/decode_support.hpp"

namespace nolvo::archive::encoding {
namespace {

bool in(uint32_t b, uint32_t low, uint32_t high) { return b >= low && b <= high; }

// gb18030's four-byte pointers: the ranges index, plus the one pointer the ranges miss.
uint32_t gb18030_ranges_code_point(std::span<const uint32_t> ranges, uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return kNoCodePoint;
  // Tested before the search, which would otherwise map this pointer by its distance from the
  // nearest pair.
  if (pointer == 7457) return 0xE7C7;
  // Flat (pointer, code point) pairs: the last pair whose pointer is at most `pointer`.
  size_t pairs = ranges.size() / 2;
  size_t lo = 0;
  size_t hi = pairs;
  // The wanted pair stays in [lo, hi). With no pairs both are 0 and the loop is not entered.
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (ranges[mid * 2] <= pointer) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // An empty span must be caught before ranges[lo * 2] is read. The second test is for lo still at
  // 0, whose pointer the loop never compared.
  if (pairs == 0 || ranges[lo * 2] > pointer) return kNoCodePoint;
  return ranges[lo * 2 + 1] + pointer - ranges[lo * 2];
}

}  // namespace

Decoded decode_big5(std::string_view bytes) {
  auto big5 = index_named("big5");
  Sink sink;
  uint8_t lead = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (lead != 0) {
      uint32_t l = lead;
      // Cleared before the outcome is known, so a byte read again counts as a first byte.
      lead = 0;
      // Trail bytes form two runs that join into cells 0 to 156: 0x40-0x7E gives 0-62, 0xA1-0xFE
      // gives 63-156.
      uint32_t offset = b < 0x7F ? 0x40 : 0x62;
      if (in(b, 0x40, 0x7E) || in(b, 0xA1, 0xFE)) {
        // For A4 40 this is 35 * 157 + 0 = 5495.
        uint32_t pointer = (l - 0x81) * 157 + (b - offset);
        // Four pointers decode to a letter and a combining mark.
        switch (pointer) {
          case 1133: sink.put(0xCA); sink.put(0x304); continue;
          case 1135: sink.put(0xCA); sink.put(0x30C); continue;
          case 1164: sink.put(0xEA); sink.put(0x304); continue;
          case 1166: sink.put(0xEA); sink.put(0x30C); continue;
          default: break;
        }
        uint32_t c = index_code_point(big5, pointer);
        if (c != kNoCodePoint) {
          sink.put(c);
          continue;
        }
      }
      sink.error();
      if (b < 0x80) --i;  // An ASCII byte is read again.
      continue;
    }
    if (b < 0x80) {
      sink.put(b);
    } else if (in(b, 0x81, 0xFE)) {
      lead = b;
    } else {
      sink.error();
    }
  }
  if (lead != 0) sink.error();
  // A member of a local is not moved implicitly; without std::move the text would be copied.
  return std::move(sink.result);
}

Decoded decode_gb18030(std::string_view bytes) {
  auto gb18030 = index_named("gb18030");
  auto ranges = index_named("gb18030-ranges");
  Sink sink;
  // Zero means "not read yet", as no accepted byte is 0. A later byte is set only while the
  // earlier ones are, so the longest state is tested first.
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (third != 0) {
      if (!in(b, 0x30, 0x39)) {
        // second, third and this byte are read again.
        first = second = third = 0;
        sink.error();
        // With ++i this lands on second, two bytes before this one.
        i -= 3;
        continue;
      }
      // 84 31 A4 39 gives 37800 + 1260 + 350 + 9 = 39419, the last pointer before the gap refused
      // above.
      uint32_t pointer = (first - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) +
                              (third - 0x81) * 10 + (b - 0x30);
      first = second = third = 0;
      uint32_t c = gb18030_ranges_code_point(ranges, pointer);
      if (c == kNoCodePoint) {
        sink.error();
      } else {
        sink.put(c);
      }
      continue;
    }
    if (second != 0) {
      if (in(b, 0x81, 0xFE)) {
        third = b;
        continue;
      }
      // second and this byte are read again.
      first = second = 0;
      sink.error();
      i -= 2;
      continue;
    }
    if (first != 0) {
      if (in(b, 0x30, 0x39)) {
        second = b;
        continue;
      }
      uint32_t l = first;
      first = 0;
      // Skips the hole at 0x7F: 0x7E is cell 62 and 0x80 is cell 63, so a lead has 190 cells.
      uint32_t offset = b < 0x7F ? 0x40 : 0x41;
      if (in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE)) {
        uint32_t c = index_code_point(gb18030, (l - 0x81) * 190 + (b - offset));
        if (c != kNoCodePoint) {
          sink.put(c);
          continue;
        }
      }
      sink.error();
      if (b < 0x80) --i;
      continue;
    }
    if (b < 0x80) {
      sink.put(b);
    } else if (b == 0x80) {
      sink.put(0x20AC);
    } else if (in(b, 0x81, 0xFE)) {
      first = b;
    } else {
      sink.error();
    }
  }
  // An unfinished sequence at the end is one error, however many bytes it has.
  if (first != 0 || second != 0 || third != 0) sink.error();
  return std::move(sink.result);
}

Decoded decode_euc_jp(std::string_view bytes) {
  auto jis0208 = index_named("jis0208");
  auto jis0212 = index_named("jis0212");
  Sink sink;
  uint8_t lead = 0;
  bool use_jis0212 = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (lead == 0x8E && in(b, 0xA1, 0xDF)) {
      lead = 0;
      // Half-width kana follow in the same order: 8E B1 gives U+FF71.
      sink.put(0xFF61 - 0xA1 + b);
      continue;
    }
    if (lead == 0x8F && in(b, 0xA1, 0xFE)) {
      // After 8F the second byte becomes the lead, and the flag sends the third byte's look-up to
      // jis0212.
      use_jis0212 = true;
      lead = b;
      continue;
    }
    if (lead != 0) {
      uint32_t l = lead;
      lead = 0;
      uint32_t c = kNoCodePoint;
      if (in(l, 0xA1, 0xFE) && in(b, 0xA1, 0xFE)) {
        c = index_code_point(use_jis0212 ? jis0212 : jis0208, (l - 0xA1) * 94 + b - 0xA1);
      }
      // Reset on failure too, or the next two-byte character would use the wrong index.
      use_jis0212 = false;
      if (c != kNoCodePoint) {
        sink.put(c);
        continue;
      }
      sink.error();
      if (b < 0x80) --i;
      continue;
    }
    if (b < 0x80) {
      sink.put(b);
    } else if (b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE)) {
      lead = b;
    } else {
      sink.error();
    }
  }
  if (lead != 0) sink.error();
  return std::move(sink.result);
}

Decoded decode_iso_2022_jp(std::string_view bytes) {
  enum class State { kAscii, kRoman, kKatakana, kLeadByte, kTrailByte, kEscapeStart, kEscape };
  auto jis0208 = index_named("jis0208");
  Sink sink;
  State state = State::kAscii;
  // The character set last selected, taken up again after a broken escape.
  State output_state = State::kAscii;
  uint32_t lead = 0;
  // True from an escape until the next byte outside one. Two escapes in a row, such as ESC $ B ESC
  // ( B, therefore give one U+FFFD.
  bool output = false;
  // Position bytes.size() is the end of input; "read again" steps back over consecutive items.
  for (size_t i = 0; i <= bytes.size(); ++i) {
    const bool end = i == bytes.size();
    // 0x100 lies outside the byte ranges tested below, so the end fails them like an invalid byte.
    const uint32_t b = end ? 0x100 : static_cast<uint8_t>(bytes[i]);
    switch (state) {
      case State::kAscii:
      case State::kRoman:
      case State::kKatakana:
      case State::kLeadByte:
        if (end) return std::move(sink.result);
        if (b == 0x1B) {
          state = State::kEscapeStart;
          continue;
        }
        output = false;
        if (state == State::kAscii && b < 0x80 && b != 0x0E && b != 0x0F) {
          sink.put(b);
        } else if (state == State::kRoman && b == 0x5C) {
          sink.put(0xA5);
        } else if (state == State::kRoman && b == 0x7E) {
          sink.put(0x203E);
        } else if (state == State::kRoman && b < 0x80 && b != 0x0E && b != 0x0F) {
          sink.put(b);
        } else if (state == State::kKatakana && in(b, 0x21, 0x5F)) {
          sink.put(0xFF61 - 0x21 + b);
        } else if (state == State::kLeadByte && in(b, 0x21, 0x7E)) {
          lead = b;
          state = State::kTrailByte;
        } else {
          sink.error();
        }
        continue;
      case State::kTrailByte:
        if (b == 0x1B) {
          state = State::kEscapeStart;
          sink.error();
          continue;
        }
        state = State::kLeadByte;
        if (in(b, 0x21, 0x7E)) {
          uint32_t c = index_code_point(jis0208, (lead - 0x21) * 94 + b - 0x21);
          if (c == kNoCodePoint) {
            sink.error();
          } else {
            sink.put(c);
          }
          continue;
        }
        sink.error();
        // The end is met again in the lead-byte state, which returns.
        if (end) --i;
        continue;
      case State::kEscapeStart:
        if (b == 0x24 || b == 0x28) {
          lead = b;
          state = State::kEscape;
          continue;
        }
        state = output_state;
        sink.error();
        --i;
        continue;
      case State::kEscape: {
        uint32_t l = lead;
        lead = 0;
        bool known = true;
        State next = State::kAscii;
        if (l == 0x28 && b == 0x42) {
          next = State::kAscii;
        } else if (l == 0x28 && b == 0x4A) {
          next = State::kRoman;
        } else if (l == 0x28 && b == 0x49) {
          next = State::kKatakana;
        } else if (l == 0x24 && (b == 0x40 || b == 0x42)) {
          next = State::kLeadByte;
        } else {
          known = false;
        }
        if (known) {
          state = output_state = next;
          bool was_output = output;
          output = true;
          if (was_output) sink.error();
          continue;
        }
        state = output_state;
        sink.error();
        i -= 2;  // The lead and this byte (or the end) are read again.
        continue;
      }
    }
  }
  return std::move(sink.result);
}

}  // namespace nolvo::archive::encoding
