// Reads arbitrary bytes as a bit stream of a width taken from the input and checks that the
// scalar and AVX2 paths agree with single reads: bulk decoding, 32-value blocks, range
// filtering, and packing the decoded values back to the same bytes.

#include <algorithm>
#include <vector>

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/bitpacker/bit_unpacker.hpp"
#include "obrinda/bitpacker/internal/cpu_features.hpp"
#include "obrinda/bitpacker/kernels.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

using namespace obrinda::bitpacker;
using obrinda::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::uint8_t width = input.byte() % 58;
  if (width == 57) width = 64;
  const std::uint64_t low = input.u64() >> (input.byte() % 64);
  const std::uint64_t high = input.u64() >> (input.byte() % 64);
  const std::uint32_t start = input.byte();
  const std::span<const std::uint8_t> stream(input.data(), input.remaining());
  const BitUnpacker unpacker(width);

  // Positions whose bytes lie wholly inside the stream.
  const std::uint64_t count = width == 0 ? 1000 : stream.size() * 8 / width;
  const bool simd = has_avx2();

  std::vector<std::uint64_t> single(count);
  for (std::uint32_t i = 0; i < count; ++i) single[i] = unpacker.get(i, stream);

  if (start <= count) {
    std::vector<std::uint64_t> bulk(count - start), bulk_scalar(count - start);
    unpack_u64_scalar(width, stream, start, bulk_scalar);
    FUZZ_CHECK(std::equal(bulk_scalar.begin(), bulk_scalar.end(), single.begin() + start));
    if (simd) {
      unpack_u64_avx2(width, stream, start, bulk);
      FUZZ_CHECK(bulk == bulk_scalar);
    }
  }

  if (width <= 32 && count >= 32) {
    std::uint32_t scalar[32], vector[32];
    FUZZ_CHECK(unpack32_scalar(width, stream, scalar) == 4u * width);
    for (int i = 0; i < 32; ++i) FUZZ_CHECK(scalar[i] == single[i]);
    if (simd) {
      unpack32_avx2(width, stream, vector);
      FUZZ_CHECK(std::equal(scalar, scalar + 32, vector));
    }
  }

  if (start <= count) {
    const auto end = static_cast<std::uint32_t>(count);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t r = start; r < end; ++r) {
      if (low <= single[r] && single[r] <= high) expected.push_back(r);
    }
    std::vector<std::uint32_t> rows = {1, 2, 3};
    detail::rows_in_value_range(unpacker, false, low, high, start, end, stream, rows);
    FUZZ_CHECK(rows == expected);
    if (simd) {
      rows = {4};
      detail::rows_in_value_range(unpacker, true, low, high, start, end, stream, rows);
      FUZZ_CHECK(rows == expected);
    }
  }

  // The decoded values packed again give the stream's bytes, up to the last value's bits.
  if (width > 0) {
    const std::size_t bytes = packed_len(count, width);
    std::vector<std::uint8_t> scalar(bytes), vector(bytes);
    pack_u64_scalar(width, single, scalar.data());
    for (std::size_t i = 0; i + 1 < bytes; ++i) FUZZ_CHECK(scalar[i] == stream[i]);
    if (bytes > 0) {
      const unsigned tail_bits = static_cast<unsigned>(count * width % 8);
      const std::uint8_t mask = tail_bits == 0 ? 0xFF : static_cast<std::uint8_t>((1u << tail_bits) - 1);
      FUZZ_CHECK(scalar[bytes - 1] == (stream[bytes - 1] & mask));
    }
    if (simd) {
      pack_u64_avx2(width, single, vector.data());
      FUZZ_CHECK(vector == scalar);
    }
  }
  return 0;
}

// Widths at the edges (0, 1, 7, 8, 31, 32, 33, 56, 64), each over 40 bytes of a pattern, with
// ranges that take all, none or part of the values.
std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  const std::uint8_t widths[] = {0, 1, 7, 8, 31, 32, 33, 56, 57};  // 57 stands for 64
  for (std::uint8_t width : widths) {
    for (int range = 0; range < 3; ++range) {
      std::vector<std::uint8_t> seed{width};
      const std::uint64_t low = range == 0 ? 0 : 5, high = range == 1 ? ~0ull : 1000;
      for (int i = 0; i < 8; ++i) seed.push_back(static_cast<std::uint8_t>(low >> (8 * i)));
      seed.push_back(0);
      for (int i = 0; i < 8; ++i) seed.push_back(static_cast<std::uint8_t>(high >> (8 * i)));
      seed.push_back(0);
      seed.push_back(static_cast<std::uint8_t>(range * 3));  // start
      for (int i = 0; i < 40; ++i) seed.push_back(static_cast<std::uint8_t>(i * 37 + width));
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}
