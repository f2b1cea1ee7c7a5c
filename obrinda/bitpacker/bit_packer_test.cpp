/*
 * Checks BitPacker's byte layout, its dealings with the sink and the packed_len formula. The
 * layout tests use pack and compare literal bytes or read back through BitUnpacker. The
 * mixed-width and sink tests drive write and flush themselves, with lambdas that collect bytes,
 * count calls or fail on demand.
 */
#include "obrinda/bitpacker/bit_packer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/bitpacker/bit_unpacker.hpp"
#include "obrinda/bitpacker/test_stream.hpp"

namespace obrinda::bitpacker {
namespace {

using testing::pack;

TEST(BitWidthForAmplitude, FollowsTheWidthRule) {
  struct Case {
    std::uint64_t amplitude;
    std::uint8_t width;
  };
  // The last entries sit around the jump: 2^56 - 1 keeps its bit length of 56, while 2^56 has bit
  // length 57 and gets 64.
  const Case cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {(1ull << 56) - 1, 56},
      {1ull << 56, 64}, {~0ull, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(bit_width_for_amplitude(c.amplitude), c.width) << c.amplitude;
}

TEST(BitPacker, PacksLeastSignificantBitFirst) {
  // 0, 1, 2 in two bits each: 00 | 01 << 2 | 10 << 4.
  EXPECT_EQ(pack({0, 1, 2}, 2), std::vector<std::uint8_t>{0x24});
  // 0xABC gives byte 0xBC and leaves 0xA in the low half of byte 1; the low digit 3 of 0x123 fills
  // the upper half, making 0x3A, and 0x12 remains.
  EXPECT_EQ(pack({0xABC, 0x123}, 12), (std::vector<std::uint8_t>{0xBC, 0x3A, 0x12}));
}

TEST(BitPacker, WidthZeroWritesNothing) {
  EXPECT_TRUE(pack({0, 0, 0, 0}, 0).empty());
}

TEST(BitPacker, ThreeValuesOfWidthSevenTakeThreeBytes) {
  const std::vector<std::uint8_t> bytes = pack({0x7F, 0x55, 0x6B}, 7);
  ASSERT_EQ(bytes.size(), 3u);
  const BitUnpacker unpacker(7);
  EXPECT_EQ(unpacker.get(0, bytes), 0x7Fu);
  EXPECT_EQ(unpacker.get(1, bytes), 0x55u);
  EXPECT_EQ(unpacker.get(2, bytes), 0x6Bu);  // ends in the last byte: tail read
}

TEST(BitPacker, Width64ValuesComeBackExactly) {
  const std::vector<std::uint64_t> values = {~0ull, 0, 0x8000000000000001ull, 0x0123456789ABCDEFull};
  const std::vector<std::uint8_t> bytes = pack(values, 64);
  ASSERT_EQ(bytes.size(), 32u);
  const BitUnpacker unpacker(64);
  for (std::uint32_t i = 0; i < values.size(); ++i) EXPECT_EQ(unpacker.get(i, bytes), values[i]);
}

TEST(BitPacker, MixedWidthsConcatenateTheirBitFields) {
  std::mt19937_64 rng(7);
  std::vector<std::uint8_t> bytes;
  auto sink = [&](const std::uint8_t* p, std::size_t n) -> std::expected<void, int> {
    bytes.insert(bytes.end(), p, p + n);
    return {};
  };
  std::vector<std::pair<std::uint64_t, std::uint8_t>> written;
  BitPacker packer;
  std::uint64_t total_bits = 0;
  for (int i = 0; i < 500; ++i) {
    // Widths 57 to 63 occur here too. The packer takes them but BitUnpacker does not, so the check
    // below reads bit by bit.
    const auto width = static_cast<std::uint8_t>(rng() % 65);
    const std::uint64_t value = rng() & testing::width_mask(width);
    ASSERT_TRUE(packer.write(value, width, sink));
    written.emplace_back(value, width);
    total_bits += width;
  }
  ASSERT_TRUE(packer.flush(sink));
  ASSERT_EQ(bytes.size(), (total_bits + 7) / 8);
  std::uint64_t bit = 0;
  for (const auto& [value, width] : written) {
    std::uint64_t read = 0;
    // The stream position bit carries on from value to value, as nothing separates the fields.
    for (unsigned b = 0; b < width; ++b, ++bit) {
      read |= std::uint64_t{(bytes[bit / 8] >> (bit % 8)) & 1u} << b;
    }
    ASSERT_EQ(read, value);
  }
}

TEST(BitPacker, FlushWritesOnlyWhenBitsArePending) {
  int calls = 0;
  auto sink = [&](const std::uint8_t*, std::size_t) -> std::expected<void, int> {
    ++calls;
    return {};
  };
  BitPacker packer;
  ASSERT_TRUE(packer.flush(sink));
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(packer.write(1, 64, sink));  // whole word emitted at once
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(packer.pending_bits(), 0);
}

TEST(BitPacker, SinkErrorsAreReturnedAndAFailedFlushKeepsTheBits) {
  bool fail = true;
  std::vector<std::uint8_t> bytes;
  auto sink = [&](const std::uint8_t* p, std::size_t n) -> std::expected<void, int> {
    if (fail) return std::unexpected(5);
    bytes.insert(bytes.end(), p, p + n);
    return {};
  };
  BitPacker packer;
  // Nine bits do not fill the accumulator, so write succeeds without calling the failing sink.
  ASSERT_TRUE(packer.write(0x1FF, 9, sink));
  const auto failed = packer.flush(sink);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), 5);
  EXPECT_EQ(packer.pending_bits(), 9);
  fail = false;
  ASSERT_TRUE(packer.flush(sink));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xFF, 0x01}));

  fail = true;
  // A 64-bit value fills an empty accumulator at once, so here write itself meets the sink's
  // error.
  BitPacker full;
  const auto write_error = full.write(7, 64, sink);
  ASSERT_FALSE(write_error);
  EXPECT_EQ(write_error.error(), 5);
}

TEST(PackedLen, CountsWholeBytes) {
  // 1300 bits are 162.5 bytes. The split form gives 12 * 13 = 156, plus (4 * 13 + 7) / 8 = 7, so
  // 163.
  EXPECT_EQ(packed_len(100, 13), 163u);
  EXPECT_EQ(packed_len(3, 7), 3u);
  EXPECT_EQ(packed_len(0, 64), 0u);
  EXPECT_EQ(packed_len(1000, 0), 0u);
  EXPECT_EQ(packed_len(4294967295ull, 64), 4294967295ull * 8);
}

}  // namespace
}  // namespace obrinda::bitpacker
