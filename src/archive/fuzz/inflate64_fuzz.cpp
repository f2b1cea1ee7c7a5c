// The Deflate64 decoder over arbitrary bytes, fed in chunks and drained into small buffers:
// no access out of bounds, progress stays within what was given, and a stream either ends,
// fails, or waits for input.

#include <algorithm>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/archive/internal/inflate64.hpp"

using nolvo::archive::Inflater64;

namespace {

// Output beyond this is not looked at: a few input bytes can stand for megabytes.
constexpr size_t kMaxOutput = 1 << 20;

void run(const uint8_t* data, size_t size, size_t in_chunk, size_t out_chunk) {
  Inflater64 inflater;
  std::vector<uint8_t> out(out_chunk);
  size_t pos = 0;
  size_t produced = 0;
  for (;;) {
    size_t end = std::min(size, pos + in_chunk);
    auto step = inflater.inflate({data + pos, end - pos}, out, end == size);
    if (!step) return;
    FUZZ_CHECK(step->consumed <= end - pos);
    FUZZ_CHECK(step->produced <= out.size());
    pos += step->consumed;
    produced += step->produced;
    FUZZ_CHECK(inflater.total_out() == produced);
    if (step->finished || produced > kMaxOutput) return;
    // Once all input is given, every call must produce, finish or fail.
    if (end == size) FUZZ_CHECK(step->produced > 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    run(data, 0, 1, 1);
    return 0;
  }
  // The first byte picks the chunk sizes; the rest is the stream.
  size_t in_chunk = 1 + (data[0] & 0x0F) * 7;
  size_t out_chunk = 1 + (data[0] >> 4) * 97;
  run(data + 1, size - 1, in_chunk, out_chunk);
  run(data + 1, size - 1, size, 65536);
  return 0;
}

namespace {

class Bits {
 public:
  void put(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  void code(uint32_t c, unsigned len) {
    for (unsigned i = len; i-- > 0;) bit((c >> i) & 1);
  }
  std::vector<uint8_t> take(uint8_t chunks) {
    std::vector<uint8_t> out{chunks};
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
  }

 private:
  void bit(unsigned b) {
    if (n_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(b << n_);
    n_ = (n_ + 1) & 7;
  }
  std::vector<uint8_t> bytes_;
  unsigned n_ = 0;
};

}  // namespace

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // A stored block.
  seeds.push_back({0x35, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'});
  // A fixed block: literals, code 285 with extra bits, distance code 4 with its extra bit.
  Bits fixed;
  fixed.put(1, 1);
  fixed.put(1, 2);
  for (unsigned c : {'a', 'b', 'c', 'd', 'e', 'f'}) fixed.code(0x30 + c, 8);
  fixed.code(0xC0 + 5, 8);  // 285
  fixed.put(200, 16);
  fixed.code(4, 5);
  fixed.put(1, 1);
  fixed.code(0, 7);  // end of block
  seeds.push_back(fixed.take(0x23));
  // A dynamic block: every length written with a 4-bit code-length code.
  Bits dyn;
  dyn.put(1, 1);
  dyn.put(2, 2);
  dyn.put(0, 5);  // 257 literal/length codes
  dyn.put(0, 5);  // 1 distance code
  dyn.put(15, 4);
  static const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (unsigned sym : kOrder) dyn.put(sym < 16 ? 4 : 0, 3);
  for (unsigned s = 0; s < 257; ++s) dyn.code(s == 'x' || s == 256 ? 1 : 0, 4);
  dyn.code(0, 4);
  dyn.code(0, 1);  // 'x'
  dyn.code(0, 1);
  dyn.code(1, 1);  // end of block
  seeds.push_back(dyn.take(0x71));
  return seeds;
}
