// Unpacks 100 million 13-bit values with the scalar and the AVX2 block decoder and prints the
// values per second of each; then packs as many with the scalar and the AVX2 packer. The
// stream (1 million values) stays in cache, so the figures are coding speed rather than
// memory bandwidth.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <random>
#include <span>
#include <vector>

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/bitpacker/internal/cpu_features.hpp"
#include "obrinda/bitpacker/kernels.hpp"

namespace {

using namespace obrinda::bitpacker;

constexpr std::uint8_t kWidth = 13;
constexpr std::size_t kValues = 1'000'000;  // a multiple of 32
constexpr int kPasses = 100;

using Decoder = std::size_t (*)(std::uint8_t, std::span<const std::uint8_t>, std::uint32_t*);

// Best of three runs, so that other work on the machine disturbs the figures less.
constexpr int kRuns = 3;

double run(const char* name, Decoder decode, const std::vector<std::uint8_t>& bytes,
           std::uint64_t expected_sum) {
  alignas(32) std::uint32_t out[32];
  // One untimed pass checks every value.
  std::uint64_t sum = 0;
  std::span<const std::uint8_t> in(bytes);
  for (std::size_t block = 0; block < kValues / 32; ++block) {
    in = in.subspan(decode(kWidth, in, out));
    for (std::uint32_t v : out) sum += v;
  }
  // The timed passes touch one value a block, so that the figure is the decoder's.
  std::uint64_t touched = 0;
  double seconds = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    const auto begin = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass) {
      std::span<const std::uint8_t> rest(bytes);
      for (std::size_t block = 0; block < kValues / 32; ++block) {
        rest = rest.subspan(decode(kWidth, rest, out));
        touched += out[block % 32];
      }
    }
    seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  const double rate = double(kValues) * kPasses / seconds;
  std::printf("%-7s %.0f values/s (%.3f s)%s\n", name, rate, seconds,
              sum == expected_sum && touched != 0 ? "" : "  CHECKSUM MISMATCH");
  return rate;
}

using Packer = void (*)(std::uint8_t, std::span<const std::uint64_t>, std::uint8_t*);

double run_pack(const char* name, Packer pack, const std::vector<std::uint64_t>& values,
                const std::vector<std::uint8_t>& expected) {
  std::vector<std::uint8_t> out(expected.size());
  double seconds = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    const auto begin = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass) pack(kWidth, values, out.data());
    seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  const double rate = double(kValues) * kPasses / seconds;
  std::printf("%-7s %.0f values/s (%.3f s)%s\n", name, rate, seconds,
              out == expected ? "" : "  BYTES DIFFER");
  return rate;
}

}  // namespace

int main() {
  std::mt19937_64 rng(42);
  std::vector<std::uint8_t> bytes;
  auto sink = [&](const std::uint8_t* p, std::size_t n) -> std::expected<void, int> {
    bytes.insert(bytes.end(), p, p + n);
    return {};
  };
  BitPacker packer;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kValues; ++i) {
    const std::uint64_t v = rng() & ((1u << kWidth) - 1);
    sum += v;
    (void)packer.write(v, kWidth, sink);
  }
  (void)packer.flush(sink);
  std::vector<std::uint64_t> values(kValues);
  {
    std::mt19937_64 again(42);
    for (auto& v : values) v = again() & ((1u << kWidth) - 1);
  }

  std::printf("unpacking %zu values of %d bits\n", kValues * kPasses, int{kWidth});
  const double scalar = run("scalar", unpack32_scalar, bytes, sum);
  if (!has_avx2()) {
    std::printf("avx2    not available on this processor\n");
    return 0;
  }
  const double simd = run("avx2", unpack32_avx2, bytes, sum);
  std::printf("avx2 / scalar: %.2fx\n", simd / scalar);

  std::printf("packing %zu values of %d bits\n", kValues * kPasses, int{kWidth});
  const double pack_scalar = run_pack("scalar", pack_u64_scalar, values, bytes);
  const double pack_simd = run_pack("avx2", pack_u64_avx2, values, bytes);
  std::printf("avx2 / scalar: %.2fx\n", pack_simd / pack_scalar);
  return 0;
}
