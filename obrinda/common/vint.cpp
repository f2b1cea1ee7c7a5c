/*
 * Encodes and decodes variable-length integers and the small structures built on them:
 * length-prefixed bytes and text, lists and ranges. Writers fill a stack buffer through one of two
 * encoders and then append it to a vector or hand it to a Writer, stopping at the first write
 * error. Readers take bytes off the front of a cursor, so the order of reads must mirror the order
 * of writes. Counts and lengths are checked against the bytes that remain before they size any
 * allocation.
 */
#include "obrinda/common/vint.hpp"

#include <algorithm>

#include "obrinda/common/utf8.hpp"

namespace obrinda::common {
namespace {

constexpr std::uint8_t kStop = 0x80;

std::unexpected<IoError> end_of_buffer() {
  return invalid_data("Reach end of buffer while reading VInt");
}

std::unexpected<IoError> invalid_vint32() { return invalid_data("Corrupted data. Invalid VInt 32"); }

// Emits low groups while higher bits remain, then the last group with the stop bit. Zero skips the
// loop and still yields one byte, 0x80. The largest value takes 18 rounds (126 bits) and leaves 3
// for the final byte, which fills the buffer exactly.
std::size_t encode_u128(u128 v, std::uint8_t (&buf)[kMaxVIntLen128]) {
  std::size_t n = 0;
  while ((v >> 7) != 0) {
    buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  }
  buf[n++] = static_cast<std::uint8_t>(v) | kStop;
  return n;
}

}  // namespace

// For 300, the first round stores 300 & 0x7F = 0x2C; in the second, 300 < 2^14 holds and the group
// 2 is stored as 0x82, for a length of 2.
std::size_t encode_vint(std::uint64_t v, std::uint8_t (&buf)[kMaxVIntLen]) {
  for (std::size_t k = 1; k <= 9; ++k) {
    std::uint64_t group = v >> (7 * (k - 1));
    // Once v is below 2^(7k), the shifted group fits in seven bits and is the last one. The loop
    // ends at k = 9 because the bound for k = 10 would need a shift by 70, which is undefined for
    // 64 bits.
    if (v < (std::uint64_t{1} << (7 * k))) {
      buf[k - 1] = static_cast<std::uint8_t>(group | kStop);
      return k;
    }
    buf[k - 1] = static_cast<std::uint8_t>(group & 0x7F);
  }
  // Reached only when v is at least 2^63, so the remaining group is exactly 1.
  buf[9] = 0x81;  // bit 63 and the stop bit
  return 10;
}

void write_vint_bytes(std::uint64_t v, std::vector<std::uint8_t>& out) {
  std::uint8_t buf[kMaxVIntLen];
  std::size_t n = encode_vint(v, buf);
  out.insert(out.end(), buf, buf + n);
}

IoResult<void> write_vint(std::uint64_t v, Writer& out) {
  std::uint8_t buf[kMaxVIntLen];
  std::size_t n = encode_vint(v, buf);
  return out.write_all({buf, n});
}

void vint_encode_u128(u128 v, std::vector<std::uint8_t>& out) {
  std::uint8_t buf[kMaxVIntLen128];
  std::size_t n = encode_u128(v, buf);
  out.insert(out.end(), buf, buf + n);
}

IoResult<void> write_u128_vint(u128 v, Writer& out) {
  std::uint8_t buf[kMaxVIntLen128];
  std::size_t n = encode_u128(v, buf);
  return out.write_all({buf, n});
}

void write_vint_len_prefixed_bytes(std::span<const std::uint8_t> bytes,
                                   std::vector<std::uint8_t>& out) {
  write_vint_bytes(bytes.size(), out);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The length and the bytes are separate writes, so a failure of the second can leave a length in
// the output without its data.
IoResult<void> write_vint_len_prefixed_bytes(std::span<const std::uint8_t> bytes, Writer& out) {
  if (auto r = write_vint(bytes.size(), out); !r) return r;
  return out.write_all(bytes);
}

IoResult<void> write_vint_list(std::span<const std::uint64_t> values, Writer& out) {
  if (auto r = write_vint(values.size(), out); !r) return r;
  for (std::uint64_t v : values) {
    if (auto r = write_vint(v, out); !r) return r;
  }
  return {};
}

IoResult<void> write_u128_ranges(std::span<const U128Range> ranges, Writer& out) {
  if (auto r = write_vint(ranges.size(), out); !r) return r;
  u128 previous_end = 0;
  for (const U128Range& range : ranges) {
    // Unsigned subtraction: a range starting before the previous end would wrap to a huge delta,
    // hence the ascending order required of callers. Ranges {10, 20} and {25, 30} are stored as 2,
    // 10, 10, 5, 5.
    if (auto r = write_u128_vint(range.start - previous_end, out); !r) return r;
    if (auto r = write_u128_vint(range.end - range.start, out); !r) return r;
    previous_end = range.end;
  }
  return {};
}

IoResult<void> write_fitted_line(std::uint64_t slope, std::uint64_t intercept, Writer& out) {
  if (auto r = write_vint(slope, out); !r) return r;
  return write_vint(intercept, out);
}

// First finds the stop bit, then assembles the value, so nothing is decoded unless the VInt is
// complete. A length of 0 stands for "no stop bit found", which also covers empty input.
IoResult<VInt32> vint_read_u32_front(std::span<const std::uint8_t> bytes) {
  std::size_t limit = std::min<std::size_t>(bytes.size(), 5);
  std::size_t len = 0;
  for (std::size_t i = 0; i < limit; ++i) {
    if (bytes[i] & kStop) {
      len = i + 1;
      break;
    }
  }
  if (len == 0) return invalid_vint32();
  std::uint64_t value = 0;
  // Widened before shifting because five groups span 35 bits; the result keeps the low 32.
  for (std::size_t i = 0; i < len; ++i) value |= std::uint64_t{bytes[i] & 0x7Fu} << (7 * i);
  return VInt32{static_cast<std::uint32_t>(value), len};
}

// The cursor moves only on success; a failed read leaves it where it was, unlike read_vint.
IoResult<std::uint32_t> vint_read_u32_checked(ByteCursor& cursor) {
  auto read = vint_read_u32_front(cursor);
  if (!read) return std::unexpected(std::move(read.error()));
  cursor = cursor.subspan(read->len);
  return read->value;
}

IoResult<std::uint64_t> read_vint(ByteCursor& cursor) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  // Groups past the tenth are shifted modulo 64; the encoder never writes them.
  for (; i < cursor.size(); ++i) {
    std::uint8_t b = cursor[i];
    // The modulo keeps the shift below the type's width, as a larger one is undefined. The tenth
    // group is shifted by 63, so only its lowest bit survives.
    value |= std::uint64_t{b & 0x7Fu} << ((7 * i) % 64);
    if (b & kStop) {
      cursor = cursor.subspan(i + 1);
      return value;
    }
  }
  // No stop bit was found, so i equals the size and the cursor ends up empty.
  cursor = cursor.subspan(i);
  return end_of_buffer();
}

// Reads through a temporary cursor, then advances the view by the number of bytes it used. This
// happens on failure too, which leaves the view empty.
IoResult<std::uint64_t> read_vint_from_owned_bytes(OwnedBytes& bytes) {
  ByteCursor cursor = bytes.span();
  auto value = read_vint(cursor);
  (void)bytes.advance(bytes.size() - cursor.size());  // the cursor read within `bytes`: no overrun
  return value;
}

IoResult<u128> read_vint_u128(ByteCursor& cursor) {
  u128 value = 0;
  std::size_t i = 0;
  for (; i < cursor.size(); ++i) {
    std::uint8_t b = cursor[i];
    // The nineteenth group is shifted by 126, so only its two lowest bits survive.
    value |= u128{b & 0x7Fu} << ((7 * i) % 128);
    if (b & kStop) {
      cursor = cursor.subspan(i + 1);
      return value;
    }
  }
  cursor = cursor.subspan(i);
  return end_of_buffer();
}

IoResult<std::vector<std::uint8_t>> read_vint_len_prefixed_bytes(ByteCursor& cursor) {
  auto n = read_vint(cursor);
  if (!n) return std::unexpected(std::move(n.error()));
  // The announced length comes from the file: trust it only as far as the bytes that remain.
  if (*n > cursor.size()) {
    // A short buffer is consumed whole before the error is returned.
    cursor = cursor.subspan(cursor.size());
    return io_fail(IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
  }
  std::vector<std::uint8_t> out(cursor.begin(), cursor.begin() + static_cast<std::ptrdiff_t>(*n));
  cursor = cursor.subspan(*n);
  return out;
}

IoResult<std::string> read_vint_len_prefixed_text(ByteCursor& cursor) {
  auto n = read_vint(cursor);
  if (!n) return std::unexpected(std::move(n.error()));
  // The minimum is taken in 64 bits, before the narrowing cast, so a huge announced length cannot
  // be cut down to a wrong small one.
  std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(*n, cursor.size()));
  ByteCursor text = cursor.first(take);
  // Moves past the text before validating it, so text that fails the check is consumed as well.
  cursor = cursor.subspan(take);
  if (!is_valid_utf8(text)) return invalid_data("stream did not contain valid UTF-8");
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

IoResult<std::vector<std::uint64_t>> read_vint_list(ByteCursor& cursor) {
  auto n = read_vint(cursor);
  if (!n) return std::unexpected(std::move(n.error()));
  std::vector<std::uint64_t> out;
  // Every VInt takes at least one byte, so the remaining bytes bound the room worth reserving.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*n, cursor.size())));
  // A false count cannot keep this running: each successful read uses at least one byte, so the
  // loop fails once the data runs out. Values read before the failure are discarded.
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto v = read_vint(cursor);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(*v);
  }
  return out;
}


}  // namespace obrinda::common
