/*
 * Decodes a raw Deflate64 stream piece by piece, keeping all it needs to resume between calls.
 * inflate() alternates between handing decoded bytes to the caller and calling step(), a state
 * machine over block headers, stored data and code tables that passes to decode_codes() for the
 * compressed symbols. Both read one bit buffer, lowest bit first, and use up a symbol's bits only
 * when enough have arrived, so running out of input loses nothing. New bytes go into the buffer
 * that also serves as the 64 KiB history, which slides to the front only after everything in it
 * was handed out.
 */
#include "src/archive/internal/inflate64.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace nolvo::archive {
namespace {

constexpr size_t kWindow = 65536;
constexpr size_t kMaxMatch = 3 + 65535;  // length code 285 with all 16 extra bits set
// Decoded data lives in one buffer: the last kWindow bytes as history, then room for new data.
// Decoding a symbol needs room for the longest match; once the room is gone and everything was
// handed out, the history slides to the front.
constexpr size_t kBufSize = kWindow + 4 * kWindow;
constexpr size_t kSlack = 8;  // match copies write whole 8-byte words past their end

// Indexed by the length symbol minus 257, together with kLenExtra: symbol 265 has index 8, base 11
// and one extra bit, so it means 11 or 12. The last entry starts again at 3 because its 16 extra
// bits cover the whole range.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Indexed by the distance symbol, together with kDistExtra. The largest distance is 49153 + 16383
// = 65536, exactly kWindow, so a match cannot ask for more history than slide() keeps.
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a block sends the lengths of its code-length code. The rarely used ones come
// last, so a block can stop early and leave them at zero.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned kMaxLitLen = 286;
constexpr unsigned kMaxDist = 32;

// A table entry: the symbol (or a sub-table's offset) in the high 16 bits, the code's full length
// (or a sub-table's index bits) in the low 5 bits, and flags.
constexpr uint32_t kLink = 0x100;     // points to a sub-table for codes longer than the root
constexpr uint32_t kInvalid = 0x200;  // no code of the set starts with these bits

struct Table {
  std::vector<uint32_t> entries;
  unsigned bits = 0;  // index bits of the root table
};

enum class TableKind { kCodeLengths, kLiterals, kDistances };

// Builds the decoding table of the canonical code with lengths `lens`. False when the lengths
// over-subscribe the code space or leave it incomplete; an incomplete code is accepted only for
// literals and distances holding no code or a single one-bit code, as encoders write when a
// block uses one distance or none.
bool build_table(const uint8_t* lens, unsigned n, unsigned root_bits, TableKind kind, Table& table) {
  // The lengths must be at most 15. The callers ensure it: they come from 3-bit fields, from
  // symbols below 16 or from the fixed code.
  unsigned count[16] = {};
  for (unsigned i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  int left = 1;
  unsigned max_len = 0;
  unsigned used = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    // `left` is the number of codes of this length still free. Lengths {1, 2, 2} give 2 - 1 = 1,
    // then 2 - 2 = 0: complete. A third code of length 2 would give -1, more codes than exist.
    left = left * 2 - static_cast<int>(count[len]);
    if (left < 0) return false;
    if (count[len] > 0) max_len = len;
    used += count[len];
  }
  if (left > 0) {
    bool single = used == 0 || (used == 1 && count[1] == 1);
    if (kind == TableKind::kCodeLengths || !single) return false;
  }
  // Short codes get a smaller root table. At least one index bit is kept, so that a set without
  // codes still has entries that can be looked up and found invalid.
  unsigned root = std::min(root_bits, std::max(max_len, 1u));
  size_t root_size = size_t{1} << root;

  // Canonical codes: shorter codes first, symbols in order within a length.
  unsigned next_code[16] = {};
  // For lengths {1, 2, 2} the first codes are 0 for length 1 and (0 + 1) << 1 = 2 for length 2,
  // which gives the codes 0, 10 and 11.
  for (unsigned len = 1, code = 0; len <= 15; ++len) {
    next_code[len] = code;
    code = (code + count[len]) << 1;
  }
  // Codes are defined from their highest bit, but the stream delivers that bit first and the bit
  // buffer holds it lowest. Reversing makes the low bits of the buffer a direct index: 110 becomes
  // 011.
  auto reversed = [](unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
    return r;
  };
  std::vector<unsigned> codes(n);
  // One slot for each root prefix, so the root may have at most 10 bits. A slot holds the index
  // bits its sub-table needs, set by the longest code with that prefix.
  uint8_t sub_bits[1024] = {};
  for (unsigned sym = 0; sym < n; ++sym) {
    unsigned len = lens[sym];
    if (len == 0) continue;
    codes[sym] = reversed(next_code[len]++, len);
    if (len > root) {
      uint8_t& bits = sub_bits[codes[sym] & (root_size - 1)];
      bits = std::max<uint8_t>(bits, static_cast<uint8_t>(len - root));
    }
  }
  size_t size = root_size;
  uint32_t sub_offset[1024] = {};
  for (size_t prefix = 0; prefix < root_size; ++prefix) {
    if (sub_bits[prefix] == 0) continue;
    sub_offset[prefix] = static_cast<uint32_t>(size);
    size += size_t{1} << sub_bits[prefix];
  }
  table.bits = root;
  // The length 1 matters: only an empty code or a single one-bit code leaves entries unfilled, so
  // one real bit is enough to call the code invalid, while with no bits at all the decoder asks
  // for input first.
  table.entries.assign(size, kInvalid | 1u);
  for (size_t prefix = 0; prefix < root_size; ++prefix) {
    if (sub_bits[prefix] != 0) table.entries[prefix] = (sub_offset[prefix] << 16) | kLink | sub_bits[prefix];
  }
  for (unsigned sym = 0; sym < n; ++sym) {
    unsigned len = lens[sym];
    if (len == 0) continue;
    uint32_t entry = (sym << 16) | len;
    if (len <= root) {
      // The bits above a short code belong to whatever follows, so every index ending in the code
      // gets the entry. Code 01 of length 2 in a 4-bit root fills 1, 5, 9 and 13.
      for (size_t i = codes[sym]; i < root_size; i += size_t{1} << len) table.entries[i] = entry;
    } else {
      size_t prefix = codes[sym] & (root_size - 1);
      size_t sub_size = size_t{1} << sub_bits[prefix];
      // The root bits are already used for the prefix, so the rest of the code is the index here.
      // The entry still stores the full length, and the decoder can drop everything in one go.
      for (size_t i = codes[sym] >> root; i < sub_size; i += size_t{1} << (len - root)) {
        table.entries[sub_offset[prefix] + i] = entry;
      }
    }
  }
  return true;
}

// Copies through memcpy because the input may have any alignment, and swaps on big-endian machines
// so that the first input byte always ends up in the lowest bits.
uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The point at which step() resumes. A mode changes only when its work is complete, and a step
// that runs out of input is entered again in the same mode with the progress kept in State.
enum class Mode { kHeader, kStoredHeader, kStored, kTableHeader, kCodeLengthCodes, kCodeLengths, kCodes, kDistance, kDone };
enum class Status { kContinue, kFull, kNeedInput, kDone, kError };

}  // namespace

std::string_view inflate64_error_text(Inflate64Error error) {
  switch (error) {
    case Inflate64Error::kTruncated: return "compressed data ends early";
    case Inflate64Error::kBadBlockType: return "invalid block type";
    case Inflate64Error::kBadStoredLength: return "invalid stored block lengths";
    case Inflate64Error::kBadCodeCounts: return "too many length or distance symbols";
    case Inflate64Error::kBadCodeLengths: return "invalid code lengths set";
    case Inflate64Error::kBadLiteralLengths: return "invalid literal/lengths set";
    case Inflate64Error::kBadDistances: return "invalid distances set";
    case Inflate64Error::kBadCode: return "invalid literal/length or distance code";
    case Inflate64Error::kDistanceTooFar: return "invalid distance too far back";
  }
  return "invalid data";
}

struct Inflater64::State {
  std::unique_ptr<uint8_t[]> buf = std::make_unique_for_overwrite<uint8_t[]>(kBufSize + kSlack);
  size_t pos = 0;      // end of decoded data in `buf`
  size_t out_pos = 0;  // end of the data handed out
  // Not limited to what is still in the buffer: it tells whether a distance reaches back before
  // the start of the data. It runs ahead of total_out by the bytes not yet handed out.
  uint64_t total = 0;  // bytes decoded
  uint64_t total_out = 0;

  uint64_t bitbuf = 0;  // input bits not yet used, lowest first
  unsigned bitcount = 0;
  const uint8_t* in = nullptr;
  const uint8_t* in_end = nullptr;

  Mode mode = Mode::kHeader;
  bool last = false;        // the current block is the final one
  size_t stored_left = 0;   // bytes of the stored block still to copy
  unsigned match_len = 0;   // a decoded length waiting for its distance
  unsigned nlit = 0;
  unsigned ndist = 0;
  unsigned ncode = 0;
  unsigned nlens = 0;  // code lengths read so far
  uint8_t code_lens[19] = {};
  uint8_t lens[kMaxLitLen + kMaxDist] = {};

  Table code_table;
  Table fixed_lit;
  Table fixed_dist;
  Table dyn_lit;
  Table dyn_dist;
  // Points at one of the table pairs above, inside this same State. State is held through a
  // pointer, so moving an Inflater64 leaves these addresses valid.
  const Table* lit = nullptr;
  const Table* dist = nullptr;

  bool failed = false;
  Inflate64Error error = Inflate64Error::kTruncated;

  Status fail(Inflate64Error e) {
    error = e;
    return Status::kError;
  }

  void refill() {
    // Loads eight bytes at once but counts only whole bytes that fit. With 10 bits present, (63 -
    // 10) >> 3 = 6 bytes are taken and the count becomes 10 | 56 = 58. Bits above the count are a
    // copy of the next byte; the next refill sets the same bits again, which changes nothing.
    if (in_end - in >= 8) {
      bitbuf |= load_le64(in) << bitcount;
      in += (63 - bitcount) >> 3;
      bitcount |= 56;
      return;
    }
    while (bitcount <= 56 && in < in_end) {
      bitbuf |= uint64_t{*in++} << bitcount;
      bitcount += 8;
    }
  }
  // On false the bits present stay where they are, so the same request can be repeated when more
  // input arrives.
  bool need(unsigned n) {
    if (bitcount < n) refill();
    return bitcount >= n;
  }
  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(bitbuf & ((uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    bitbuf >>= n;
    bitcount -= n;
  }

  void use_fixed_tables() {
    // Built on first use and kept, as the fixed code is the same for every block. All 288 literal
    // symbols are needed to make the code complete, although 286 and 287 are refused when decoded.
    if (fixed_lit.entries.empty()) {
      uint8_t l[288];
      std::fill(l, l + 144, 8);
      std::fill(l + 144, l + 256, 9);
      std::fill(l + 256, l + 280, 7);
      std::fill(l + 280, l + 288, 8);
      build_table(l, 288, 10, TableKind::kLiterals, fixed_lit);
      uint8_t d[kMaxDist];
      std::fill(d, d + kMaxDist, 5);
      build_table(d, kMaxDist, 8, TableKind::kDistances, fixed_dist);
    }
    lit = &fixed_lit;
    dist = &fixed_dist;
  }

  // May be called only when everything was handed out, since out_pos is set to the end of the kept
  // history. At most kWindow bytes remain, which leaves room for the longest match.
  void slide() {
    size_t keep = std::min(pos, kWindow);
    std::memmove(buf.get(), buf.get() + pos - keep, keep);
    pos = keep;
    out_pos = keep;
  }

  Status step();
  Status decode_codes();
};

Status Inflater64::State::step() {
  switch (mode) {
    case Mode::kHeader: {
      if (!need(3)) return Status::kNeedInput;
      // Bit 0 marks the final block and bits 1 and 2 give the type, so all three are read before
      // any is dropped.
      last = (bitbuf & 1) != 0;
      unsigned type = static_cast<unsigned>((bitbuf >> 1) & 3);
      drop(3);
      if (type == 0) {
        mode = Mode::kStoredHeader;
      } else if (type == 1) {
        use_fixed_tables();
        mode = Mode::kCodes;
      } else if (type == 2) {
        mode = Mode::kTableHeader;
      } else {
        return fail(Inflate64Error::kBadBlockType);
      }
      return Status::kContinue;
    }
    case Mode::kStoredHeader: {
      drop(bitcount & 7);  // to a byte boundary; refills keep it there
      if (!need(32)) return Status::kNeedInput;
      uint32_t len = peek(16);
      uint32_t nlen = static_cast<uint32_t>((bitbuf >> 16) & 0xFFFF);
      // The second field is the complement of the first: a length of 5 needs 0xFFFA. A length of 0
      // is allowed and leads straight on to the next block.
      if (len != (~nlen & 0xFFFF)) return fail(Inflate64Error::kBadStoredLength);
      drop(32);
      stored_left = len;
      mode = Mode::kStored;
      return Status::kContinue;
    }
    case Mode::kStored: {
      while (stored_left > 0) {
        if (pos == kBufSize) return Status::kFull;
        // Whole bytes already taken into the bit buffer come before those in the input, so they
        // are used up first. The count is a multiple of 8 here, so below 8 it is 0.
        if (bitcount >= 8) {
          buf[pos++] = static_cast<uint8_t>(bitbuf);
          drop(8);
          --stored_left;
          ++total;
          continue;
        }
        // The bit buffer may hold a look-ahead copy of the next input byte; it is copied
        // straight from the input below, so the copy must go.
        bitbuf = 0;
        size_t n = std::min({stored_left, kBufSize - pos, static_cast<size_t>(in_end - in)});
        if (n == 0) return Status::kNeedInput;
        std::memcpy(buf.get() + pos, in, n);
        in += n;
        pos += n;
        total += n;
        stored_left -= n;
      }
      mode = last ? Mode::kDone : Mode::kHeader;
      return Status::kContinue;
    }
    case Mode::kTableHeader: {
      if (!need(14)) return Status::kNeedInput;
      nlit = peek(5) + 257;
      ndist = static_cast<unsigned>((bitbuf >> 5) & 31) + 1;
      ncode = static_cast<unsigned>((bitbuf >> 10) & 15) + 4;
      drop(14);
      // The 5-bit field can reach 31 + 257 = 288, but only 286 symbols have a meaning and `lens`
      // has room for no more. The distance count needs no check: 31 + 1 = 32 is kMaxDist.
      if (nlit > kMaxLitLen) return fail(Inflate64Error::kBadCodeCounts);
      nlens = 0;
      // Lengths the block does not send count as zero; values left from an earlier block would
      // change the code.
      std::fill(std::begin(code_lens), std::end(code_lens), 0);
      mode = Mode::kCodeLengthCodes;
      return Status::kContinue;
    }
    case Mode::kCodeLengthCodes: {
      while (nlens < ncode) {
        if (!need(3)) return Status::kNeedInput;
        code_lens[kCodeLengthOrder[nlens++]] = static_cast<uint8_t>(peek(3));
        drop(3);
      }
      if (!build_table(code_lens, 19, 7, TableKind::kCodeLengths, code_table)) {
        return fail(Inflate64Error::kBadCodeLengths);
      }
      nlens = 0;
      mode = Mode::kCodeLengths;
      return Status::kContinue;
    }
    case Mode::kCodeLengths: {
      // Literal and distance lengths are read as one run, so a repeat may start in the first set
      // and end in the second.
      const unsigned total_lens = nlit + ndist;
      const uint32_t mask = (1u << code_table.bits) - 1;
      while (nlens < total_lens) {
        refill();
        // No link or invalid entry can turn up: these codes have at most 7 bits and fit the root
        // table, and build_table refuses an incomplete code of this kind.
        uint32_t entry = code_table.entries[bitbuf & mask];
        unsigned len = entry & 31;
        // Checked after the lookup, since missing bits may have led to a wrong entry. If the
        // length found fits the bits at hand, the entry depends on real bits only.
        if (len > bitcount) return Status::kNeedInput;
        unsigned sym = entry >> 16;
        if (sym < 16) {
          drop(len);
          lens[nlens++] = static_cast<uint8_t>(sym);
          continue;
        }
        unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        if (len + extra > bitcount) return Status::kNeedInput;
        // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
        // writes 11 to 138 zeros.
        unsigned repeat = static_cast<unsigned>((bitbuf >> len) & ((1u << extra) - 1)) + (sym == 18 ? 11 : 3);
        uint8_t value = 0;
        if (sym == 16) {
          if (nlens == 0) return fail(Inflate64Error::kBadCodeLengths);
          value = lens[nlens - 1];
        }
        if (repeat > total_lens - nlens) return fail(Inflate64Error::kBadCodeLengths);
        drop(len + extra);
        std::fill(lens + nlens, lens + nlens + repeat, value);
        nlens += repeat;
      }
      // Symbol 256 ends the block; without a code for it the block could never end.
      if (lens[256] == 0) return fail(Inflate64Error::kBadLiteralLengths);
      if (!build_table(lens, nlit, 10, TableKind::kLiterals, dyn_lit)) return fail(Inflate64Error::kBadLiteralLengths);
      if (!build_table(lens + nlit, ndist, 8, TableKind::kDistances, dyn_dist)) {
        return fail(Inflate64Error::kBadDistances);
      }
      lit = &dyn_lit;
      dist = &dyn_dist;
      mode = Mode::kCodes;
      return Status::kContinue;
    }
    case Mode::kCodes:
    case Mode::kDistance:
      return decode_codes();
    case Mode::kDone:
      return Status::kDone;
  }
  return Status::kDone;
}

// The hot loop: state in locals so that the byte stores into the window cannot be taken to
// change it.
Status Inflater64::State::decode_codes() {
  uint64_t bb = bitbuf;
  unsigned bc = bitcount;
  const uint8_t* ip = in;
  const uint8_t* const ie = in_end;
  uint8_t* const out = buf.get();
  size_t p = pos;
  uint64_t tot = total;
  // A length of 0 means that none is waiting, which is unambiguous because the shortest match is
  // 3. A waiting length skips the room check below: it was made when the length was decoded, and
  // since then the buffer can only have gained room.
  unsigned mlen = mode == Mode::kDistance ? match_len : 0;
  const uint32_t* lt = lit->entries.data();
  const unsigned lbits = lit->bits;
  const uint64_t lmask = (uint64_t{1} << lbits) - 1;
  const uint32_t* dt = dist->entries.data();
  const unsigned dbits = dist->bits;
  const uint64_t dmask = (uint64_t{1} << dbits) - 1;

  auto fill = [&] {
    if (ie - ip >= 8) {
      bb |= load_le64(ip) << bc;
      ip += (63 - bc) >> 3;
      bc |= 56;
      return;
    }
    while (bc <= 56 && ip < ie) {
      bb |= uint64_t{*ip++} << bc;
      bc += 8;
    }
  };

  Status status;
  for (;;) {
    if (mlen == 0) {
      if (p + kMaxMatch > kBufSize) {
        status = Status::kFull;
        break;
      }
      // The longest literal/length code has 15 bits and the most extra bits are 16, so 31 bits
      // cover the whole symbol with one fill.
      if (bc < 31) fill();
      uint32_t e = lt[bb & lmask];
      if (e & kLink) e = lt[(e >> 16) + ((bb >> lbits) & ((uint64_t{1} << (e & 31)) - 1))];
      unsigned len = e & 31;
      // Must come before the test for an invalid code: with too few bits the entry may be wrong,
      // and the answer then is to wait, not to fail.
      if (len > bc) {
        status = Status::kNeedInput;
        break;
      }
      if (e & kInvalid) {
        status = fail(Inflate64Error::kBadCode);
        break;
      }
      unsigned sym = e >> 16;
      if (sym < 256) {
        out[p++] = static_cast<uint8_t>(sym);
        ++tot;
        bb >>= len;
        bc -= len;
        continue;
      }
      if (sym == 256) {
        bb >>= len;
        bc -= len;
        mode = last ? Mode::kDone : Mode::kHeader;
        status = Status::kContinue;
        break;
      }
      if (sym > 285) {
        status = fail(Inflate64Error::kBadCode);
        break;
      }
      unsigned idx = sym - 257;
      unsigned extra = kLenExtra[idx];
      // Nothing has been dropped yet, so the next call reads the code and its extra bits again
      // from the start.
      if (len + extra > bc) {
        status = Status::kNeedInput;
        break;
      }
      mlen = kLenBase[idx] + static_cast<unsigned>((bb >> len) & ((uint64_t{1} << extra) - 1));
      bb >>= len + extra;
      bc -= len + extra;
    }
    // A distance needs at most 15 code bits and 14 extra bits, 29 in all.
    if (bc < 29) fill();
    uint32_t e = dt[bb & dmask];
    if (e & kLink) e = dt[(e >> 16) + ((bb >> dbits) & ((uint64_t{1} << (e & 31)) - 1))];
    unsigned len = e & 31;
    if (len > bc) {
      status = Status::kNeedInput;
      break;
    }
    if (e & kInvalid) {
      status = fail(Inflate64Error::kBadCode);
      break;
    }
    unsigned sym = e >> 16;
    unsigned extra = kDistExtra[sym];
    if (len + extra > bc) {
      status = Status::kNeedInput;
      break;
    }
    size_t d = kDistBase[sym] + static_cast<size_t>((bb >> len) & ((uint64_t{1} << extra) - 1));
    // Together with the limit of kWindow on `d`, this keeps `src` inside the buffer: after a slide
    // it still holds the last min(total, kWindow) bytes.
    if (d > tot) {
      status = fail(Inflate64Error::kDistanceTooFar);
      break;
    }
    bb >>= len + extra;
    bc -= len + extra;
    uint8_t* dst = out + p;
    const uint8_t* src = dst - d;
    // At a distance of 8 or more, each word read was completely written before. Closer matches
    // repeat their own output: distance 3 and length 7 turn "abc" into "abcabca", so they must go
    // byte by byte.
    if (d >= 8) {
      // Whole words; the last one may run up to 7 bytes past the match into the slack.
      for (size_t i = 0; i < mlen; i += 8) std::memcpy(dst + i, src + i, 8);
    } else if (d == 1) {
      std::memset(dst, *src, mlen);
    } else {
      for (size_t i = 0; i < mlen; ++i) dst[i] = src[i];
    }
    p += mlen;
    tot += mlen;
    mlen = 0;
  }

  // A length without its distance is saved, so that the next call resumes at the distance. The
  // second branch must test for kDistance, because the end of a block has already set kHeader or
  // kDone, which must not be overwritten.
  if (mlen != 0) {
    match_len = mlen;
    mode = Mode::kDistance;
  } else if (mode == Mode::kDistance) {
    mode = Mode::kCodes;
  }
  bitbuf = bb;
  bitcount = bc;
  in = ip;
  pos = p;
  total = tot;
  return status;
}

// The special members are defined here because State is complete only in this file. A moved-from
// object has no state and must be assigned a new one before it is used.
Inflater64::Inflater64() : state_(std::make_unique<State>()) {}
Inflater64::Inflater64(Inflater64&&) noexcept = default;
Inflater64& Inflater64::operator=(Inflater64&&) noexcept = default;
Inflater64::~Inflater64() = default;

uint64_t Inflater64::total_out() const { return state_->total_out; }

// The next call must begin with the first byte not counted as consumed, since the bit buffer may
// already hold some of that byte's bits. After an error the object stays failed and returns the
// same error again.
std::expected<Inflate64Progress, Inflate64Error> Inflater64::inflate(std::span<const uint8_t> input,
                                                                     std::span<uint8_t> output, bool input_ended) {
  State& s = *state_;
  if (s.failed) return std::unexpected(s.error);
  s.in = input.data();
  s.in_end = input.data() + input.size();
  Inflate64Progress progress;
  bool starved = false;
  for (;;) {
    size_t n = std::min(s.pos - s.out_pos, output.size() - progress.produced);
    if (n > 0) {
      std::memcpy(output.data() + progress.produced, s.buf.get() + s.out_pos, n);
      s.out_pos += n;
      progress.produced += n;
      s.total_out += n;
    }
    // Data is still waiting because the output is full. Leaving here keeps slide() from discarding
    // it, and puts off a truncation error until the caller has received everything decoded so far.
    if (s.out_pos < s.pos) break;
    if (s.mode == Mode::kDone) {
      progress.finished = true;
      break;
    }
    // Running out of input is acted on one round late, so that bytes decoded in the same step are
    // handed out first and a stream that has just ended counts as finished.
    if (starved) {
      if (input_ended) {
        s.failed = true;
        s.error = Inflate64Error::kTruncated;
        return std::unexpected(s.error);
      }
      break;
    }
    if (progress.produced == output.size()) break;
    if (s.pos + kMaxMatch > kBufSize) s.slide();
    Status status = s.step();
    if (status == Status::kError) {
      s.failed = true;
      return std::unexpected(s.error);
    }
    if (status == Status::kNeedInput) starved = true;
  }
  // Bytes moved into the bit buffer count as consumed, even when some of their bits are still
  // waiting there.
  progress.consumed = static_cast<size_t>(s.in - input.data());
  return progress;
}

}  // namespace nolvo::archive
