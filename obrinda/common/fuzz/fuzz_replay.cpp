// Replays a fuzz entry point as a gtest case: a few thousand deterministic pseudo-random inputs
// and mutations of the entry point's seeds, so every decoder runs in CI without clang.
// Compiled once and linked into every <name>_replay, which defines kFuzzReplayName (the case's
// name, which also seeds the inputs).
// NOLVO_FUZZ_INPUT=<file> replays one input (a crash file from libFuzzer);
// NOLVO_FUZZ_SCALE=<n> runs n times as many inputs (a longer run by hand).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern const char kFuzzReplayName[];

// The default when the fuzz file has no seeds of its own.
__attribute__((weak)) std::vector<std::vector<std::uint8_t>> FuzzSeeds() { return {}; }

namespace {

using Bytes = std::vector<std::uint8_t>;

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// Bytes at the edges of the engine's encodings: VInt stop bits, zero and all-ones fields.
std::uint8_t interesting_byte(Rng& rng) {
  static const std::uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF, 0x8F, 0x40};
  return rng.below(3) == 0 ? kBytes[rng.below(std::size(kBytes))]
                           : static_cast<std::uint8_t>(rng.next());
}

Bytes random_input(Rng& rng) {
  std::size_t kind = rng.below(10);
  std::size_t len = kind < 3 ? rng.below(9) : kind < 8 ? rng.below(65) : rng.below(513);
  Bytes out(len);
  for (auto& b : out) b = interesting_byte(rng);
  return out;
}

void mutate(Bytes& bytes, Rng& rng) {
  static const std::uint64_t kInts[] = {0, 1, 2, 7, 8, 63, 64, 127, 128, 255, 0x7FFFFFFF,
                                        0xFFFFFFFF, 0x100000000ull, ~0ull};
  std::size_t steps = 1 + rng.below(4);
  for (std::size_t s = 0; s < steps; ++s) {
    std::size_t at = rng.below(bytes.size() + 1);
    switch (rng.below(7)) {
      case 0:
        if (!bytes.empty()) bytes[rng.below(bytes.size())] ^= std::uint8_t(1u << rng.below(8));
        break;
      case 1:
        if (!bytes.empty()) bytes[rng.below(bytes.size())] = interesting_byte(rng);
        break;
      case 2:
        bytes.resize(at);  // truncate
        break;
      case 3: {
        std::size_t n = 1 + rng.below(8);
        for (std::size_t i = 0; i < n; ++i) {
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), interesting_byte(rng));
        }
        break;
      }
      case 4: {
        std::size_t n = std::min(bytes.size() - at, 1 + rng.below(8));
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5: {  // duplicate a range
        std::size_t n = std::min(bytes.size() - at, 1 + rng.below(16));
        Bytes chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(rng.below(bytes.size() + 1)),
                     chunk.begin(), chunk.end());
        break;
      }
      default: {  // overwrite a little-endian integer field
        std::size_t width = rng.below(2) == 0 ? 4 : 8;
        if (bytes.size() < width) break;
        std::size_t pos = rng.below(bytes.size() - width + 1);
        std::uint64_t v = kInts[rng.below(std::size(kInts))];
        for (std::size_t i = 0; i < width; ++i) bytes[pos + i] = std::uint8_t(v >> (8 * i));
        break;
      }
    }
  }
}

void run(const Bytes& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

void replay() {
  if (const char* path = std::getenv("NOLVO_FUZZ_INPUT")) {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    run(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    return;
  }
  std::size_t scale = 1;
  if (const char* s = std::getenv("NOLVO_FUZZ_SCALE")) scale = std::max(1, std::atoi(s));

  std::uint64_t seed = 0x6E6F6C766Full;
  for (char c : std::string(kFuzzReplayName)) seed = seed * 131 + std::uint8_t(c);
  Rng rng(seed);

  run({});
  for (std::size_t i = 0; i < 1500 * scale; ++i) run(random_input(rng));

  const std::vector<Bytes> seeds = FuzzSeeds();
  for (const Bytes& s : seeds) run(s);
  if (seeds.empty()) return;
  for (std::size_t i = 0; i < 2500 * scale; ++i) {
    Bytes input = seeds[rng.below(seeds.size())];
    mutate(input, rng);
    run(input);
  }
}

class FuzzReplay : public ::testing::Test {
  void TestBody() override { replay(); }
};

[[maybe_unused]] const bool kRegistered = [] {
  ::testing::RegisterTest("FuzzReplay", kFuzzReplayName, nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new FuzzReplay; });
  return true;
}();

}  // namespace
