/*
 * Checks Inflater64 against streams built bit by bit, against zlib's encoder and against archives
 * written by 7-Zip. The hand-made streams come from BitWriter, and their expected output is grown
 * beside them with apply_match, so the decoder is compared with a separate model of the format.
 * inflate_all drives the decoder as a real caller would, offering unconsumed input again and
 * collecting output piece by piece, which lets one stream be replayed with different chunk sizes.
 * The later tests go through ZipArchive and extract_zip_archive, and they need the 7z command on
 * the machine.
 */
#include "src/archive/internal/inflate64.hpp"

#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "src/archive/extract.hpp"
#include "src/archive/internal/zip_reader.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::archive {
namespace {

using nolvo::testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Writes a DEFLATE bit stream: fields lowest bit first, Huffman codes highest bit first.
class BitWriter {
 public:
  // Plain fields such as block types, counts and extra bits go out lowest bit first: bits(6, 3)
  // puts 0, 1, 1.
  void bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) put((value >> i) & 1);
  }
  // Huffman codes go out highest bit first: code(6, 3) puts 1, 1, 0. Mixing this up with bits()
  // gives a different symbol for any code that is not a palindrome.
  void code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) put((code >> i) & 1);
  }
  // Pads with zero bits until put() wraps nbits_ back to 0; on a byte boundary it adds nothing.
  void align() {
    while (nbits_ != 0) put(0);
  }
  // Appends past the bit logic, so the stream has to be aligned first. nbits_ stays 0, and the
  // next put() opens a new byte.
  void byte(uint8_t b) {
    align();
    bytes_.push_back(b);
  }
  // Ends the stream with zero padding and moves the bytes out, so a writer serves for one stream.
  Bytes take() {
    align();
    return std::move(bytes_);
  }

  // Fixed-code symbols.
  void fixed_literal(unsigned sym) {
    // The four ranges of the fixed code. For example 'a' (97) is 0x30 + 97 = 0x91 in 8 bits, 256
    // is seven zero bits, and 285 is 0xC5 in 8 bits. Symbols 286 and 287 get codes here too, which
    // the malformed streams use.
    if (sym < 144) code(0x30 + sym, 8);
    else if (sym < 256) code(0x190 + sym - 144, 9);
    else if (sym < 280) code(sym - 256, 7);
    else code(0xC0 + sym - 280, 8);
  }
  // A fixed distance code is the symbol itself in five bits, but still a Huffman code, hence
  // code() and not bits().
  void fixed_distance(unsigned sym) { code(sym, 5); }

 private:
  // A byte is opened only when its first bit arrives, so the last byte of a stream holds at least
  // one written bit.
  void put(unsigned bit) {
    if (nbits_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << nbits_);
    nbits_ = (nbits_ + 1) & 7;
  }
  Bytes bytes_;
  // Bits used in the last byte, modulo 8; 0 means that there is no partly filled byte.
  unsigned nbits_ = 0;
};

// The length field has 16 bits, so `data` may hold at most 65535 bytes; larger content needs
// several blocks.
void stored_block(BitWriter& w, const Bytes& data, bool last) {
  w.bits(last ? 1 : 0, 1);
  w.bits(0, 2);
  w.align();
  w.bits(static_cast<uint32_t>(data.size()), 16);
  // The low 16 bits of the complement: for 2 bytes the length is 0x0002 and this field 0xFFFD.
  w.bits(static_cast<uint32_t>(~data.size()) & 0xFFFF, 16);
  for (uint8_t b : data) w.byte(b);
}

// A dynamic block header whose code-length code gives symbols 0..15 four bits each, so every
// length is written as its own 4-bit code.
void dynamic_header(BitWriter& w, const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist, bool last) {
  // `lit` needs at least 257 entries and `dist` at least one, or the subtractions below wrap. With
  // 286 and 32 entries the fields are 29 and 31. Each entry must be at most 15, as it is written
  // in four bits.
  w.bits(last ? 1 : 0, 1);
  w.bits(2, 2);
  w.bits(static_cast<uint32_t>(lit.size() - 257), 5);
  w.bits(static_cast<uint32_t>(dist.size() - 1), 5);
  w.bits(19 - 4, 4);
  // The order in which DEFLATE sends the lengths of the code-length code. All 19 are sent, so the
  // count field above is 15.
  static const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Sixteen four-bit codes fill the code space exactly, so the code is complete. Symbols 16 to 18
  // get no code, which rules out repeats, and the canonical code of each length n is then n
  // itself.
  for (unsigned sym : kOrder) w.bits(sym < 16 ? 4 : 0, 3);
  for (uint8_t len : lit) w.code(len, 4);
  for (uint8_t len : dist) w.code(len, 4);
}

// Canonical codes of `lens`, as the decoder assigns them.
std::vector<uint32_t> canonical(const std::vector<uint8_t>& lens) {
  unsigned count[16] = {};
  for (uint8_t l : lens) ++count[l];
  // Symbols of length 0 have no code; counting them would shift the first code of the longer
  // lengths.
  count[0] = 0;
  unsigned next[16] = {};
  // Finds the first code of each length. With one symbol of length 1 and two of length 2, next[1]
  // is 0 and c becomes (0 + 1) << 1 = 2, so the two-bit codes are 10 and 11.
  for (unsigned len = 1, c = 0; len <= 15; ++len) {
    next[len] = c;
    c = (c + count[len]) << 1;
  }
  std::vector<uint32_t> codes(lens.size());
  // Codes of one length are handed out in symbol order. An unused symbol keeps 0, which looks like
  // a real code, so callers must pick symbols with a non-zero length.
  for (size_t s = 0; s < lens.size(); ++s) {
    if (lens[s] != 0) codes[s] = next[lens[s]]++;
  }
  return codes;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    // A linear congruential step modulo 2^32, so the same seed gives the same bytes in each run.
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    seed = seed * 1664525 + 1013904223;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// What a match appends, byte by byte as the format defines it.
void apply_match(Bytes& out, size_t len, size_t dist) {
  // Fixed before anything is appended; `dist` must be from 1 to out.size(). When `len` exceeds
  // `dist` the loop reads bytes it has just added: distance 2 and length 3 after "xy" append
  // "xyx".
  size_t from = out.size() - dist;
  for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
}

// Decodes `input` fed `in_chunk` bytes at a time into an `out_chunk`-byte buffer.
std::expected<Bytes, Inflate64Error> inflate_all(const Bytes& input, size_t in_chunk = SIZE_MAX,
                                                 size_t out_chunk = 65536) {
  Inflater64 inflater;
  Bytes out;
  Bytes buffer(out_chunk);
  size_t pos = 0;
  // The bound turns a decoder that stops making progress into a test failure instead of a hang.
  for (int guard = 0; guard < 10000000; ++guard) {
    // Compares the remainder with the chunk size, because pos + in_chunk would overflow for the
    // default SIZE_MAX.
    size_t end = input.size() - pos > in_chunk ? pos + in_chunk : input.size();
    // The end is announced with the chunk that reaches it, and again on later calls while output
    // is still being drained, even if the span is empty by then.
    auto step = inflater.inflate({input.data() + pos, end - pos}, buffer, end == input.size());
    if (!step) return std::unexpected(step.error());
    EXPECT_LE(step->consumed, end - pos);
    // Only the first `produced` bytes belong to this step; the rest of the buffer is left over
    // from earlier ones.
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(step->produced));
    pos += step->consumed;
    if (step->finished) {
      EXPECT_EQ(inflater.total_out(), out.size());
      return out;
    }
  }
  ADD_FAILURE() << "no progress";
  return std::unexpected(Inflate64Error::kTruncated);
}

// Stored block, then a fixed block: literal, code 285 with all 16 extra bits, distance codes
// 30 and 31 reaching back past 32 KiB, and a short overlapping match.
struct Sample {
  Bytes stream;
  // What `stream` must decode to, built without the decoder.
  Bytes expected;
};

// The order matters: the stored bytes, the literal and the first match add up to 50000 + 1 + 65538
// = 115539 bytes, so even the largest distance, 65536, points at data already produced.
Sample fixed_sample() {
  Sample s;
  BitWriter w;
  Bytes head = random_bytes(50000, 7);
  stored_block(w, head, false);
  s.expected = head;
  // Final-block flag, then type 1 for the fixed codes. The stored block ended on a byte boundary,
  // so no padding is needed in between.
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed_literal('a');
  s.expected.push_back('a');
  w.fixed_literal(285);  // length 3 + 65535
  w.bits(0xFFFF, 16);
  w.fixed_distance(0);  // distance 1
  apply_match(s.expected, 65538, 1);
  w.fixed_literal(285);  // length 3 + 1000
  w.bits(1000, 16);
  w.fixed_distance(30);  // distance 32769 + 5000
  w.bits(5000, 14);
  apply_match(s.expected, 1003, 32769 + 5000);
  w.fixed_literal(270);  // length 23 + 2 extra bits
  w.bits(3, 2);
  w.fixed_distance(31);  // distance 49153 + 16383, the largest
  w.bits(16383, 14);
  apply_match(s.expected, 26, 65536);
  w.fixed_literal(257);  // length 3, distance 2: overlapping
  w.fixed_distance(1);
  apply_match(s.expected, 3, 2);
  w.fixed_literal(256);
  s.stream = w.take();
  return s;
}

// The empty block in the middle must add nothing and must not be taken for the end, which only the
// final flag marks.
TEST(Inflate64, StoredBlocks) {
  BitWriter w;
  stored_block(w, {'h', 'i'}, false);
  stored_block(w, {}, false);
  stored_block(w, {'!'}, true);
  auto out = inflate_all(w.take());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (Bytes{'h', 'i', '!'}));
}

TEST(Inflate64, FixedBlockWithLongLengthAndFarDistances) {
  Sample s = fixed_sample();
  auto out = inflate_all(s.stream);
  ASSERT_TRUE(out);
  EXPECT_TRUE(*out == s.expected);
  // Output handed out in odd small pieces and input in small chunks decode the same.
  auto pieces = inflate_all(s.stream, 777, 1001);
  ASSERT_TRUE(pieces);
  EXPECT_TRUE(*pieces == s.expected);
}

TEST(Inflate64, DynamicBlockWithCode285AndDistance31) {
  BitWriter w;
  Bytes expected = random_bytes(60000, 3);
  stored_block(w, expected, false);
  std::vector<uint8_t> lit(286, 0), dist(32, 0);
  // Four two-bit codes and, for distances, two one-bit codes fill their code spaces exactly. The
  // canonical codes are 'a' 00, 'b' 01, end-of-block 10 and 285 11; distances 0 and 31 get 0 and
  // 1.
  lit['a'] = lit['b'] = lit[256] = lit[285] = 2;
  dist[0] = dist[31] = 1;
  dynamic_header(w, lit, dist, true);
  auto lc = canonical(lit);
  auto dc = canonical(dist);
  w.code(lc['a'], 2);
  w.code(lc['b'], 2);
  w.code(lc[285], 2);
  w.bits(40000, 16);
  w.code(dc[31], 1);
  w.bits(10000, 14);
  expected.push_back('a');
  expected.push_back('b');
  // Length 3 + 40000 and distance 49153 + 10000. With 60002 bytes out, the copy starts at offset
  // 849 inside the random bytes, so a wrong distance would show up in the content.
  apply_match(expected, 40003, 59153);
  w.code(lc[285], 2);
  // Extra bits of zero give the shortest match code 285 can express, 3 bytes.
  w.bits(0, 16);
  w.code(dc[0], 1);
  apply_match(expected, 3, 1);
  w.code(lc[256], 2);
  auto out = inflate_all(w.take());
  ASSERT_TRUE(out);
  EXPECT_TRUE(*out == expected);
}

// Small streams that pass through every decoder state: stored, fixed and dynamic blocks.
std::vector<Sample> small_samples() {
  std::vector<Sample> samples;
  {
    Sample s;
    BitWriter w;
    stored_block(w, {'x', 'y', 'z'}, false);
    w.bits(1, 1);
    w.bits(1, 2);
    s.expected = {'x', 'y', 'z'};
    for (unsigned c : {'q', 'r'}) {
      w.fixed_literal(c);
      s.expected.push_back(static_cast<uint8_t>(c));
    }
    w.fixed_literal(285);
    w.bits(300, 16);
    w.fixed_distance(4);  // distance 5 + 1 extra bit
    w.bits(0, 1);
    // Five bytes are out, so distance 5 starts at the very first one and the copy runs round
    // "xyzqr" for 303 bytes.
    apply_match(s.expected, 303, 5);
    w.fixed_literal(256);
    s.stream = w.take();
    samples.push_back(std::move(s));
  }
  {
    Sample s;
    BitWriter w;
    std::vector<uint8_t> lit(286, 0), dist(5, 0);
    // Complete codes again: 'm' 00, 'n' 01, end-of-block 10, 270 11, and distances 1 and 4 as 0
    // and 1.
    lit['m'] = lit['n'] = lit[256] = lit[270] = 2;
    dist[1] = dist[4] = 1;
    dynamic_header(w, lit, dist, true);
    auto lc = canonical(lit);
    auto dc = canonical(dist);
    for (unsigned c : {'m', 'n', 'n'}) {
      w.code(lc[c], 2);
      s.expected.push_back(static_cast<uint8_t>(c));
    }
    w.code(lc[270], 2);  // length 23 + 2 extra bits
    w.bits(2, 2);
    w.code(dc[1], 1);  // distance 2
    apply_match(s.expected, 25, 2);
    w.code(lc[270], 2);
    w.bits(1, 2);
    w.code(dc[4], 1);  // distance 5 + 1 extra bit
    w.bits(1, 1);
    apply_match(s.expected, 24, 6);
    w.code(lc[256], 2);
    s.stream = w.take();
    samples.push_back(std::move(s));
  }
  return samples;
}

// A split can fall inside a header, a code or its extra bits, so the state kept between two calls
// has to cover each of these points. Splits at 0 and at the full size make one of the two calls
// empty.
TEST(Inflate64, InputSplitAtEveryByteDecodesTheSame) {
  for (const Sample& sample : small_samples()) {
    const Bytes& stream = sample.stream;
    for (size_t split = 0; split <= stream.size(); ++split) {
      SCOPED_TRACE(split);
      Inflater64 inflater;
      Bytes out(1000);
      // Without input_ended the half stream is merely unfinished. The 1000-byte buffer holds
      // either sample whole (308 and 52 bytes), so a full buffer never holds the decoder back.
      auto first = inflater.inflate({stream.data(), split}, out, false);
      ASSERT_TRUE(first);
      // Bytes whose bits are not decoded yet still count as consumed, so the second call must not
      // offer them again.
      ASSERT_EQ(first->consumed, split);
      Bytes rest(stream.begin() + static_cast<ptrdiff_t>(split), stream.end());
      auto second = inflater.inflate(rest, std::span(out).subspan(first->produced), true);
      ASSERT_TRUE(second);
      EXPECT_TRUE(second->finished);
      out.resize(first->produced + second->produced);
      EXPECT_TRUE(out == sample.expected);
    }
    // One byte in and one byte out at a time.
    auto slow = inflate_all(stream, 1, 1);
    ASSERT_TRUE(slow);
    EXPECT_TRUE(*slow == sample.expected);
    // Cut anywhere, the stream is truncated.
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      auto cut_short = inflate_all(Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut)));
      ASSERT_FALSE(cut_short) << cut;
      EXPECT_EQ(cut_short.error(), Inflate64Error::kTruncated) << cut;
    }
  }
}

// zlib's deflate streams are Deflate64 streams too as long as no match is 258 bytes long (code
// 285 means 3 + 16 bits here): text with short repeats keeps them apart. Levels, strategies
// and flushes give stored, fixed and dynamic blocks of another encoder.
TEST(Inflate64, ZlibStreamsWithoutLongMatchesDecode) {
  std::string text;
  uint32_t x = 5;
  // The changing numbers keep repeats short.
  while (text.size() < 300000) {
    x = x * 1103515245 + 12345;
    text += "item " + std::to_string((x >> 16) % 100000) + (x & 0x100 ? " ok; " : " failed; ");
  }
  struct Case {
    int level;
    int strategy;
    int flush;
  };
  const Case cases[] = {{1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},    {6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
                        {9, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH},  {6, Z_FIXED, Z_NO_FLUSH},
                        {6, Z_HUFFMAN_ONLY, Z_FULL_FLUSH},      {0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << "/" << c.strategy << "/" << c.flush);
    z_stream z{};
    // Negative window bits select a raw deflate stream, without zlib's header and checksum.
    ASSERT_EQ(deflateInit2(&z, c.level, Z_DEFLATED, -15, 8, c.strategy), Z_OK);
    // deflateBound assumes a single finishing call; the extra room takes the markers that the
    // flushes in between add. With enough output space each deflate call below can use up its
    // piece of input.
    Bytes stream(deflateBound(&z, text.size()) + 65536);
    size_t done = 0;
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    for (size_t pos = 0; pos < text.size(); pos += 10007) {
      size_t n = std::min<size_t>(10007, text.size() - pos);
      z.next_in = reinterpret_cast<Bytef*>(text.data() + pos);
      z.avail_in = static_cast<uInt>(n);
      bool end = pos + n == text.size();
      // Z_FINISH must come with the last piece and only there, as it closes the stream. Z_OK and
      // Z_STREAM_END both pass this check.
      ASSERT_NE(deflate(&z, end ? Z_FINISH : c.flush), Z_STREAM_ERROR);
    }
    done = stream.size() - z.avail_out;
    deflateEnd(&z);
    stream.resize(done);
    auto out = inflate_all(stream, 4093, 5000);
    ASSERT_TRUE(out) << inflate64_error_text(out.error());
    EXPECT_TRUE(std::string(out->begin(), out->end()) == text);
  }
}

struct BadCase {
  const char* what;
  Bytes stream;
  Inflate64Error error;
};

std::vector<BadCase> bad_cases() {
  std::vector<BadCase> cases;
  // The zero bits after the header keep the input from ending right at the code lengths, so that a
  // bad table is not confused with truncated data.
  auto dynamic = [](std::vector<uint8_t> lit, std::vector<uint8_t> dist) {
    BitWriter w;
    dynamic_header(w, lit, dist, true);
    w.bits(0, 16);
    return w.take();
  };
  // A valid base that each case below spoils in one place: two one-bit literal/length codes, and a
  // single distance length of 0, which DEFLATE allows for a block without matches.
  std::vector<uint8_t> good_lit(257, 0), good_dist(1, 0);
  good_lit['a'] = 1;
  good_lit[256] = 1;

  cases.push_back({"empty input", {}, Inflate64Error::kTruncated});
  // 0x07 is binary 111: the final flag, then type bits 11.
  cases.push_back({"block type 3", {0x07}, Inflate64Error::kBadBlockType});
  // Length 5 needs the complement 0xFFFA, sent as FA FF; here it is zero. The next case has the
  // right pair but only two of the five bytes.
  cases.push_back({"stored lengths disagree", {0x01, 0x05, 0x00, 0x00, 0x00, 'a'}, Inflate64Error::kBadStoredLength});
  cases.push_back({"stored data cut", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, Inflate64Error::kTruncated});
  // A whole block without the final flag: its byte can be decoded, yet the stream may not end
  // there.
  cases.push_back({"no final block", {0x00, 0x01, 0x00, 0xFE, 0xFF, 'a'}, Inflate64Error::kTruncated});
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_literal('a');
    w.fixed_literal(258);  // length 4, distance 2: only one byte decoded
    w.fixed_distance(1);
    w.fixed_literal(256);
    cases.push_back({"distance beyond output", w.take(), Inflate64Error::kDistanceTooFar});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_literal(257);
    w.fixed_distance(0);
    cases.push_back({"distance with no output", w.take(), Inflate64Error::kDistanceTooFar});
  }
  // Both symbols have an eight-bit code in the fixed table but stand for no length. The 24 zero
  // bits rule out truncation as the cause.
  for (unsigned sym : {286u, 287u}) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_literal('a');
    w.fixed_literal(sym);
    w.bits(0, 24);
    cases.push_back({"fixed length code 286/287", w.take(), Inflate64Error::kBadCode});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_literal('a');
    w.fixed_literal(285);  // cut inside the 16 extra bits
    // 3 + 8 + 8 + 3 bits are padded from 22 to 24, so only five of the sixteen extra bits are
    // there.
    w.bits(0x7, 3);
    Bytes b = w.take();
    cases.push_back({"cut in extra bits", b, Inflate64Error::kTruncated});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(30, 5);  // 287 literal/length codes
    w.bits(0, 5);
    w.bits(0, 4);
    w.bits(0, 32);
    cases.push_back({"too many literal codes", w.take(), Inflate64Error::kBadCodeCounts});
  }
  {
    BitWriter w;  // code-length code: three one-bit codes
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4);
    // A count field of 0 means four lengths, for symbols 16, 17, 18 and 0. Three one-bit codes
    // claim 3/2 of the code space.
    for (int i = 0; i < 4; ++i) w.bits(i < 3 ? 1 : 0, 3);
    w.bits(0, 32);
    cases.push_back({"over-subscribed code lengths", w.take(), Inflate64Error::kBadCodeLengths});
  }
  {
    BitWriter w;  // code-length code: a single two-bit code
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4);
    // Only symbol 0 gets a code, and two bits cover just a quarter of the space.
    for (int i = 0; i < 4; ++i) w.bits(i == 3 ? 2 : 0, 3);
    w.bits(0, 32);
    cases.push_back({"incomplete code lengths", w.take(), Inflate64Error::kBadCodeLengths});
  }
  {
    BitWriter w;  // repeat-previous (16) as the very first length; symbols 16 and 0 one bit each
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4);
    for (unsigned len : {1u, 0u, 0u, 1u}) w.bits(len, 3);  // 16, 17, 18, 0
    w.code(1, 1);  // symbol 16 (code 1; symbol 0 has code 0)
    w.bits(0, 2);
    w.bits(0, 16);
    cases.push_back({"repeat with nothing before", w.take(), Inflate64Error::kBadCodeLengths});
  }
  {
    BitWriter w;  // zeros (18) past the end of the lengths
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4);
    for (unsigned len : {0u, 0u, 1u, 1u}) w.bits(len, 3);  // 16, 17, 18, 0
    // 257 + 1 = 258 lengths are due, and each repeat gives 11 + 127 = 138 zeros, so the second
    // one, reaching 276, already overruns.
    for (int i = 0; i < 3; ++i) {
      w.code(1, 1);  // symbol 18: 138 zeros
      w.bits(127, 7);
    }
    w.bits(0, 16);
    cases.push_back({"repeat past the end", w.take(), Inflate64Error::kBadCodeLengths});
  }
  {
    auto lit = good_lit;
    // Three one-bit codes are one too many; below, lengths 2 and 1 fill only 1/4 + 1/2 of the
    // space.
    lit['b'] = 1;
    cases.push_back({"over-subscribed literals", dynamic(lit, good_dist), Inflate64Error::kBadLiteralLengths});
    lit = good_lit;
    lit['a'] = 2;
    cases.push_back({"incomplete literals", dynamic(lit, good_dist), Inflate64Error::kBadLiteralLengths});
    lit = good_lit;
    // 'b' takes over the code of end-of-block, so the code stays complete and the missing symbol
    // 256 is its only defect.
    lit[256] = 0;
    lit['b'] = 1;
    cases.push_back({"no end-of-block code", dynamic(lit, good_dist), Inflate64Error::kBadLiteralLengths});
    cases.push_back({"over-subscribed distances", dynamic(good_lit, {1, 1, 1}), Inflate64Error::kBadDistances});
    cases.push_back({"incomplete distances", dynamic(good_lit, {1, 2}), Inflate64Error::kBadDistances});
  }
  {
    // A lone one-bit distance code is valid; the unused code after it is not.
    std::vector<uint8_t> lit(258, 0);
    // The canonical codes are 257 as 0, 'a' as 10 and end-of-block as 11. The lone distance code
    // is 0, so the bit 1 written after the length matches nothing.
    lit['a'] = 2;
    lit[256] = 2;
    lit[257] = 1;
    BitWriter w;
    dynamic_header(w, lit, {1}, true);
    auto lc = canonical(lit);
    w.code(lc['a'], 2);
    w.code(lc[257], 1);
    w.code(1, 1);  // distance code that is not there
    w.bits(0, 16);
    cases.push_back({"unused distance code", w.take(), Inflate64Error::kBadCode});
  }
  return cases;
}

TEST(Inflate64, MalformedStreamsFail) {
  for (const BadCase& c : bad_cases()) {
    SCOPED_TRACE(c.what);
    auto whole = inflate_all(c.stream);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), c.error) << inflate64_error_text(whole.error());
    // Tiny chunks must lead to the same error as the whole stream, so an unfinished field may not
    // be judged before its bits are in.
    auto bytewise = inflate_all(c.stream, 1, 3);
    ASSERT_FALSE(bytewise);
    EXPECT_EQ(bytewise.error(), c.error);
  }
}

TEST(Inflate64, ErrorsAndTheEndStay) {
  Inflater64 bad;
  Bytes out(16);
  const Bytes type3{0x07};
  EXPECT_EQ(bad.inflate(type3, out, true).error(), Inflate64Error::kBadBlockType);
  BitWriter w;
  stored_block(w, {'o', 'k'}, true);
  // A valid stream given after the failure must not revive the decoder; the first error comes
  // back.
  EXPECT_EQ(bad.inflate(w.take(), out, true).error(), Inflate64Error::kBadBlockType);

  Inflater64 good;
  BitWriter s;
  stored_block(s, {'o', 'k'}, true);
  Bytes stream = s.take();
  stream.push_back(0xAA);  // after the final block: ignored
  auto step = good.inflate(stream, out, true);
  ASSERT_TRUE(step);
  EXPECT_TRUE(step->finished);
  EXPECT_EQ(step->produced, 2u);
  // A call after the end needs no input and reports `finished` again, with nothing new produced.
  auto again = good.inflate({}, out, true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->finished);
  EXPECT_EQ(again->produced, 0u);
}

// ---- Real archives written by 7-Zip -----------------------------------------------------------

// Entry `index` of `zip` decoded as plain deflate by zlib, as far as zlib gets.
std::string plain_inflate(const std::string& zip, uint64_t index) {
  int code = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return "";
  // ZIP_FL_COMPRESSED hands out the entry's stored bytes without decompressing them.
  zip_file_t* file = zip_fopen_index(archive, index, ZIP_FL_COMPRESSED);
  std::string raw;
  char chunk[65536];
  zip_int64_t n;
  while (file != nullptr && (n = zip_fread(file, chunk, sizeof chunk)) > 0) raw.append(chunk, static_cast<size_t>(n));
  if (file != nullptr) zip_fclose(file);
  zip_discard(archive);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return "";
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  int ret = Z_OK;
  // Ends on Z_STREAM_END, on a data error, or on Z_BUF_ERROR once the input is used up. Output is
  // appended before the result is tested, so the bytes of the last round are kept.
  while (ret == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    ret = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

bool have_7z() { return std::system("command -v 7z >/dev/null 2>&1") == 0; }

// Archives `names` (relative to `dir`) into `zip` with Deflate64.
bool make_deflate64_zip(const TempDir& dir, const std::string& zip, const std::vector<std::string>& names) {
  // Changing into `dir` first makes the entry names relative. Paths and names stand in single
  // quotes, so they must not contain one.
  std::string command = "cd '" + dir.path() + "' && 7z a -tzip -mm=Deflate64 '" + zip + "'";
  for (const std::string& name : names) command += " '" + name + "'";
  command += " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string text_data(size_t size) {
  std::string out;
  uint32_t x = 99;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    out += "entry " + std::to_string((x >> 16) % 5000) + " of a long listing, ";
  }
  out.resize(size);
  return out;
}

// Content whose compression needs distances past 32 KiB: a 40 KiB random block repeated every
// 60 KiB, with long runs between.
std::string far_repeats(size_t size) {
  Bytes block = random_bytes(40 * 1024, 11);
  // One round is 61440 bytes: too far for plain deflate's 32 KiB window, within the 64 KiB one,
  // and in the range of distance code 31.
  std::string out;
  while (out.size() < size) {
    out.append(block.begin(), block.end());
    out.append(20 * 1024, 'z');
  }
  out.resize(size);
  return out;
}

TEST(Inflate64Zip, SevenZipArchivesDecode) {
  // scripts/setup installs p7zip-full; a missing 7z is a broken machine, not a reason to skip.
  ASSERT_TRUE(have_7z()) << "7z not found: run ./scripts/setup (p7zip-full)";
  TempDir dir;
  Bytes noise = random_bytes(300000, 5);
  struct File {
    std::string name;
    std::string data;
  };
  const std::vector<File> files = {
      {"text.txt", text_data(200000)},
      // Mostly random, so that 7-Zip writes stored blocks, with a tail that keeps it compressing.
      {"random.bin", std::string(noise.begin(), noise.end()) + std::string(100000, 'r')},
      {"runs.bin", far_repeats(700000)},
      {"empty.txt", ""},
      {"window.bin", text_data(65536 + 4097)},
      {"large.txt", text_data(2 * 1024 * 1024) + far_repeats(1024 * 1024)},
  };
  std::vector<std::string> names;
  for (const File& f : files) {
    nolvo::testing::write_file(dir / f.name, f.data);
    names.push_back(f.name);
  }
  std::string zip = dir / "d64.zip";
  ASSERT_TRUE(make_deflate64_zip(dir, zip, names));

  auto archive = ZipArchive::open(zip);
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->entry_count(), files.size());
  for (uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto info = archive->entry(i);
    ASSERT_TRUE(info);
    SCOPED_TRACE(info->raw_name);
    // Entries are matched by name, so the test does not depend on the order in which 7-Zip stores
    // them.
    const File* file = nullptr;
    for (const File& f : files) {
      if (f.name == info->raw_name) file = &f;
    }
    ASSERT_NE(file, nullptr);
    // The method is not checked for the empty file, since there is nothing to compress.
    if (!file->data.empty()) {
      EXPECT_EQ(info->compression_method, 9);
    }
    auto reader = archive->open_entry(i);
    ASSERT_TRUE(reader) << reader.error().message;
    std::string content;
    std::string buffer(100000, '\0');
    for (;;) {
      auto n = reader->read(buffer);
      ASSERT_TRUE(n) << n.error().message;
      // A read of 0 bytes marks the end of the entry; a failure is an error value instead.
      if (*n == 0) break;
      content.append(buffer.data(), *n);
    }
    EXPECT_TRUE(content == file->data) << content.size() << " vs " << file->data.size();
    if (file->name == "runs.bin") {
      // The stream uses distance codes 30 and 31, which plain deflate lacks, so zlib cannot
      // decode it. (7-Zip writes no match longer than 257, so never length code 285; the
      // hand-made streams above cover that code.)
      EXPECT_FALSE(plain_inflate(zip, i) == file->data);
    }
  }
}

TEST(Inflate64Zip, EncryptedEntriesDecode) {
  ASSERT_TRUE(have_7z()) << "7z not found: run ./scripts/setup (p7zip-full)";
  TempDir dir;
  std::string data = far_repeats(200000);
  nolvo::testing::write_file(dir / "a.bin", data);
  for (std::string method : {"ZipCrypto", "AES256"}) {
    SCOPED_TRACE(method);
    std::string zip = dir / (method + ".zip");
    std::string command = "cd '" + dir.path() + "' && 7z a -tzip -mm=Deflate64 -ppw -mem=" + method + " '" + zip +
                          "' a.bin >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto archive = ZipArchive::open(zip);
    ASSERT_TRUE(archive) << archive.error().message;
    // With AES the ZIP header names method 99 and an extra field holds the real one, so 9 here
    // means that the real method is reported for both encryptions.
    EXPECT_EQ(archive->entry(0)->compression_method, 9);
    // Opening without a password must fail at once, not hand out a reader that fails later.
    EXPECT_EQ(archive->open_entry(0).error().kind, ZipErrorKind::kPasswordRequired);
    auto reader = archive->open_entry(0, "pw");
    ASSERT_TRUE(reader) << reader.error().message;
    std::string content;
    std::string buffer(65536, '\0');
    for (;;) {
      auto n = reader->read(buffer);
      ASSERT_TRUE(n) << n.error().message;
      if (*n == 0) break;
      content.append(buffer.data(), *n);
    }
    EXPECT_TRUE(content == data);
  }
}

TEST(Inflate64Zip, DamagedDataFails) {
  ASSERT_TRUE(have_7z()) << "7z not found: run ./scripts/setup (p7zip-full)";
  TempDir dir;
  std::string data = text_data(100000);
  nolvo::testing::write_file(dir / "a.txt", data);
  std::string zip = dir / "a.zip";
  ASSERT_TRUE(make_deflate64_zip(dir, zip, {"a.txt"}));
  // Only entry data is changed and the headers stay intact, so opening the archive and the entry
  // must still succeed; the damage may show only while reading.
  std::string bytes = nolvo::testing::read_file(zip);
  // Flip bits in the middle of the compressed data (local header 30 + name 5 bytes in front).
  for (size_t i = 200; i < 260; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  nolvo::testing::write_file(zip, bytes);
  auto archive = ZipArchive::open(zip);
  ASSERT_TRUE(archive) << archive.error().message;
  auto reader = archive->open_entry(0);
  ASSERT_TRUE(reader) << reader.error().message;
  std::string buffer(65536, '\0');
  // Starts with a value so that the loop is entered. It is left on an error or on a normal end,
  // and the assertion after it rejects the normal end.
  ZipResult<size_t> n = 0;
  while (n.has_value()) {
    n = reader->read(buffer);
    if (n && *n == 0) break;
  }
  ASSERT_FALSE(n);
  // Flipped bits may break the code itself or decode to wrong bytes, too few or too many, so which
  // check notices first depends on the data.
  EXPECT_TRUE(n.error().message == "Invalid Deflate64 data" || n.error().message == "CRC error" ||
              n.error().message == "Compressed data ends early" ||
              n.error().message == "Entry size does not match its header")
      << n.error().message;
}

TEST(Inflate64Zip, ExtractionWritesDeflate64Entries) {
  ASSERT_TRUE(have_7z()) << "7z not found: run ./scripts/setup (p7zip-full)";
  TempDir dir;
  std::string big = far_repeats(400000);
  nolvo::testing::write_file(dir / "in/docs/big.bin", big);
  nolvo::testing::write_file(dir / "in/small.txt", "small text\n");
  std::string zip = dir / "x.zip";
  // Running inside `in` keeps that directory out of the entry names, so the files land in
  // out/docs/big.bin and out/small.txt.
  ASSERT_TRUE(std::system(("cd '" + dir.path() + "/in' && 7z a -tzip -mm=Deflate64 '" + zip +
                           "' docs small.txt >/dev/null 2>&1").c_str()) == 0);
  ASSERT_TRUE(extract_zip_archive(zip, dir / "out", ExtractOptions{}));
  EXPECT_TRUE(nolvo::testing::read_file(dir / "out/docs/big.bin") == big);
  EXPECT_EQ(nolvo::testing::read_file(dir / "out/small.txt"), "small text\n");
}

}  // namespace
}  // namespace nolvo::archive
