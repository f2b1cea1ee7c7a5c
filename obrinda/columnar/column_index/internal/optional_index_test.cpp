/*
 * Pins down the optional index from both sides: the exact bytes optional_index_serialize writes,
 * and the answers an opened OptionalIndex gives for rank, membership and select. The layout under
 * test is a VInt row count, the block data, one 4-byte meta per block that holds values, and a u16
 * meta count at the very end. Tests that start from a row list write it with optional_index_bytes
 * and reopen it with open_index, so writer and reader must agree. The corrupt inputs call
 * OptionalIndex::open directly, because open_index expects success.
 */
#include "obrinda/columnar/column_index/internal/optional_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

#include "obrinda/columnar/column_index/test_support.hpp"
#include "obrinda/common/vint.hpp"

namespace obrinda::columnar {
namespace {

using testing::optional_index_bytes;

// memcpy is used because entries sit at offsets such as 3 + 10 * j, where a direct 64-bit load
// could be misaligned. The result has the host's byte order, so comparing it with the
// little-endian bytes needs a little-endian host. Requires at + 8 <= b.size().
std::uint64_t u64_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::vector<std::uint32_t> iota_rows(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> rows(count);
  std::iota(rows.begin(), rows.end(), first);
  return rows;
}

OptionalIndex open_index(const std::vector<std::uint8_t>& bytes) {
  auto index = OptionalIndex::open(common::OwnedBytes::copy_of(bytes));
  EXPECT_TRUE(index.has_value()) << (index ? "" : index.error().message);
  return std::move(*index);
}

// A dense entry is 10 bytes: a 64-bit bitmap, then a u16 counting the positions set in earlier
// entries. Since 5,120 / 64 = 80, entries 0 to 79 are all ones, and the empty ones after them
// still carry the running count 5,120.
TEST(OptionalIndexWrite, DenseBlockOfTheFirst5120Positions) {
  const auto bytes = optional_index_bytes(iota_rows(0, 5120), 65536);
  // VInt 65536 takes 3 bytes, then one dense block, one meta, the count.
  ASSERT_EQ(bytes.size(), 3 + kDenseBlockBytes + 4 + 2);
  for (std::size_t j = 0; j < kDenseEntries; ++j) {
    const std::size_t at = 3 + 10 * j;
    if (j < 80) {
      EXPECT_EQ(u64_at(bytes, at), ~std::uint64_t{0}) << j;
      EXPECT_EQ(u16_at(bytes, at + 8), 64 * j) << j;
    } else {
      EXPECT_EQ(u64_at(bytes, at), 0u) << j;
      EXPECT_EQ(u16_at(bytes, at + 8), 5120) << j;
    }
  }
  // The low half of a meta is the block number and the high half is the value count minus one, so
  // block 0 with 5,120 values gives 5119 << 16.
  EXPECT_EQ(u32_at(bytes, 3 + kDenseBlockBytes), 5119u << 16);
  EXPECT_EQ(u16_at(bytes, bytes.size() - 2), 1);
}

// Storing the count minus one lets 65,536 values fit in 16 bits. Blocks 0 and 2 hold no values and
// get no meta, which is why the size allows for just one.
TEST(OptionalIndexWrite, FullBlockHasAllOnesInTheHighHalfOfItsMeta) {
  const auto bytes = optional_index_bytes(iota_rows(65536, 65536), 3 * 65536);
  ASSERT_EQ(bytes.size(), 3 + kDenseBlockBytes + 4 + 2);
  EXPECT_EQ(u32_at(bytes, 3 + kDenseBlockBytes), 0xFFFF0001u);
  for (std::size_t j = 0; j < kDenseEntries; ++j) {
    EXPECT_EQ(u64_at(bytes, 3 + 10 * j), ~std::uint64_t{0});
    // The running count fits a u16 even here, because the last entry counts only what precedes it:
    // 64 * 1023 = 65,472.
    EXPECT_EQ(u16_at(bytes, 3 + 10 * j + 8), static_cast<std::uint16_t>(64 * j));
  }
  const OptionalIndex index = open_index(bytes);
  EXPECT_EQ(index.num_non_nulls(), 65536u);
  // rank counts the rows strictly before its argument, so the last present row gives 65,535 and
  // the row after it gives 65,536.
  EXPECT_EQ(index.rank(65536 + 65535), 65535u);
  EXPECT_EQ(index.rank(2 * 65536), 65536u);
  EXPECT_EQ(index.rank_if_exists(65535), std::nullopt);
  EXPECT_EQ(index.rank_if_exists(65536 + 100), 100u);
  auto cursor = index.select_cursor();
  EXPECT_EQ(cursor.select(0), 65536u);
  EXPECT_EQ(cursor.select(65535), 2 * 65536u - 1);
}

// A VInt holds seven bits per byte, lowest first, with the top bit set on its last byte: 100,000
// becomes 0x20, 0x0D, 0x86. A sparse block stores each position as a little-endian u16, so 4,464
// (0x1170) becomes 0x70, 0x11.
TEST(OptionalIndexWrite, SmallLayouts) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    std::vector<std::uint32_t> rows;
    std::uint32_t num_rows;
    Bytes expected;
  };
  const Case cases[] = {
      {{}, 0, {0x80, 0x00, 0x00}},
      {{}, 5, {0x85, 0x00, 0x00}},
      // Row 70,000 of 100,000: in-block position 4,464 of block 1.
      {{70000}, 100000, {0x20, 0x0D, 0x86, 0x70, 0x11, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}},
      // Rows 0 and 65,536: two sparse blocks of one position each.
      {{0, 65536}, 65537,
       {0x01, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(optional_index_bytes(c.rows, c.num_rows), c.expected);
}

// Sparse costs two bytes per value and dense a fixed 10,240 bytes. At 5,120 values both cost the
// same and dense wins the tie. The second block of the 70,000 rows is empty and adds no bytes.
TEST(OptionalIndexWrite, SparseUpTo5119ValuesDenseFrom5120) {
  EXPECT_EQ(optional_index_bytes(iota_rows(0, 5119), 70000).size(), 3 + 10238 + 4 + 2);
  EXPECT_EQ(optional_index_bytes(iota_rows(0, 5120), 70000).size(), 3 + 10240 + 4 + 2);
}

// The trailing meta count is a u16, so 65,535 is the largest number of blocks with values it can
// express.
TEST(OptionalIndexWrite, ValuesInAll65536BlocksAreRefused) {
  std::vector<std::uint32_t> rows(65536);
  for (std::uint32_t b = 0; b < 65536; ++b) rows[b] = b << 16;
  common::VecWriter out;
  auto written = optional_index_serialize(SpanRowIdSource(rows), 0xFFFFFFFF, out);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, common::IoErrorKind::kInvalidInput);
  // One block fewer is fine and reads back.
  rows.pop_back();
  const OptionalIndex index = open_index(optional_index_bytes(rows, 0xFFFFFFFF));
  EXPECT_EQ(index.num_non_nulls(), 65535u);
  EXPECT_EQ(index.rank_if_exists(65534u << 16), 65534u);
}

TEST(OptionalIndexRead, EmptyIndex) {
  const OptionalIndex empty = open_index({0x80, 0x00, 0x00});
  EXPECT_EQ(empty.num_rows(), 0u);
  EXPECT_EQ(empty.num_non_nulls(), 0u);
  EXPECT_TRUE(empty.block_metas().empty());
  EXPECT_EQ(empty.rank(0), 0u);
  EXPECT_EQ(empty.rank_if_exists(0), std::nullopt);

  const OptionalIndex no_values = open_index(optional_index_bytes({}, 200000));
  // In memory each block of the row range has a meta, ceil(200000 / 65536) = 4, although blocks
  // without values leave nothing in the bytes.
  EXPECT_EQ(no_values.block_metas().size(), 4u);
  for (std::uint32_t row : {0u, 65536u, 199999u, 200000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(no_values.rank(row), 0u);
    EXPECT_FALSE(no_values.contains(row));
  }
}

TEST(OptionalIndexRead, OneValueInTheSecondBlock) {
  const OptionalIndex index = open_index(optional_index_bytes({70000}, 100000));
  ASSERT_EQ(index.block_metas().size(), 2u);
  EXPECT_EQ(index.block_metas()[0].num_vals, 0);
  EXPECT_EQ(index.block_metas()[1].num_vals, 1);
  EXPECT_EQ(index.block_metas()[1].rank_start, 0u);
  EXPECT_EQ(index.rank(70000), 0u);
  EXPECT_EQ(index.rank(70001), 1u);
  EXPECT_EQ(index.rank_if_exists(70000), 0u);
  EXPECT_EQ(index.rank_if_exists(3u << 16), std::nullopt);  // past the last block
  EXPECT_EQ(index.select_cursor().select(0), 70000u);
}

// With 6,000 rows the block is dense. Entries 3, 4 and 5 all carry the running count 192, so rank
// 192 must resolve to the last of them; stopping at entry 3 would search an empty bitmap.
TEST(OptionalIndexRead, SelectPassesEmptyDenseEntries) {
  // Positions 0 .. 191 fill entries 0 to 2; entries 3 and 4 are empty; 320 .. is in entry 5.
  std::vector<std::uint32_t> rows = iota_rows(0, 192);
  for (std::uint32_t r = 320; rows.size() < 6000; ++r) rows.push_back(r);
  const OptionalIndex index = open_index(optional_index_bytes(rows, 65536));
  ASSERT_TRUE(index.block_metas()[0].dense);
  auto cursor = index.select_cursor();
  EXPECT_EQ(cursor.select(191), 191u);
  EXPECT_EQ(cursor.select(192), 320u);
  EXPECT_EQ(cursor.select(193), 321u);
}

// Row sets that straddle the sparse/dense switch and block boundaries, checked against a
// sorted list of rows.
TEST(OptionalIndexRead, MatchesASortedRowListModel) {
  std::mt19937 rng(7);
  const std::uint32_t block_fill[] = {0, 1, 5119, 5120, 5121, 30000, 65535, 65536};
  for (int round = 0; round < 24; ++round) {
    const std::uint32_t num_blocks = 1 + rng() % 4;
    // Every third round cuts up to 999 rows, so the range can end inside a block. At least 64,537
    // rows remain, which keeps num_rows - 1 and rng() % num_rows valid below.
    const std::uint32_t num_rows = num_blocks * 65536 - (round % 3 == 0 ? rng() % 1000 : 0);
    std::vector<std::uint32_t> rows;
    for (std::uint32_t b = 0; b < num_blocks; ++b) {
      const std::uint32_t fill = block_fill[rng() % std::size(block_fill)];
      // Shuffling all positions and keeping the first `fill` gives distinct ones; sorting then
      // restores the ascending order a row source must have.
      std::vector<std::uint32_t> positions = iota_rows(0, 65536);
      std::shuffle(positions.begin(), positions.end(), rng);
      positions.resize(fill);
      std::sort(positions.begin(), positions.end());
      for (std::uint32_t p : positions) {
        if ((b << 16) + p < num_rows) rows.push_back((b << 16) + p);
      }
    }
    const OptionalIndex index = open_index(optional_index_bytes(rows, num_rows));
    ASSERT_EQ(index.num_rows(), num_rows);
    ASSERT_EQ(index.num_non_nulls(), rows.size());

    // The lower_bound index is the number of rows below `row`, which is its rank whether or not
    // the row is present.
    auto model_rank = [&](std::uint32_t row) {
      return static_cast<std::uint32_t>(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin());
    };
    std::vector<std::uint32_t> probes = {0, num_rows - 1, num_rows, num_rows + 5, 0xFFFFFFFF};
    for (int i = 0; i < 3000; ++i) probes.push_back(rng() % num_rows);
    for (std::uint32_t b = 0; b < num_blocks; ++b) {
      for (std::uint32_t d : {0u, 1u, 63u, 64u, 65535u}) probes.push_back((b << 16) + d);
    }
    // Uniform probes seldom hit rows of thinly filled blocks, so about one in fifty of the present
    // rows is probed as well.
    for (std::uint32_t row : rows) {
      if (rng() % 50 == 0) probes.push_back(row);
    }
    for (std::uint32_t row : probes) {
      const std::uint32_t rank = model_rank(row);
      ASSERT_EQ(index.rank(row), rank) << row;
      const bool present = rank < rows.size() && rows[rank] == row;
      ASSERT_EQ(index.rank_if_exists(row), present ? std::optional(rank) : std::nullopt) << row;
    }

    std::vector<std::uint32_t> ranks;
    for (std::uint32_t k = 0; k < rows.size(); k += 1 + rng() % 40) ranks.push_back(k);
    // select_batch overwrites each rank with its row, so `ranks` stays untouched for the
    // comparison and for the cursor walk.
    std::vector<std::uint32_t> selected = ranks;
    index.select_batch(selected);
    for (std::size_t i = 0; i < ranks.size(); ++i) ASSERT_EQ(selected[i], rows[ranks[i]]) << ranks[i];
    auto cursor = index.select_cursor();
    for (std::uint32_t k : ranks) ASSERT_EQ(cursor.select(k), rows[k]);
  }
}

TEST(OptionalIndexRead, CorruptBytesAreInvalidData) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes cases[] = {
      {},
      {0x00},
      {0x00, 0x00},                          // VInt without its stop bit
      {0x80, 0x01, 0x00},                    // a meta the bytes cannot hold
      {0x81, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},  // one value but no block data
      {0x82, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00},  // block 1 of 1
      {0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},  // block 0 twice
      {0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00},  // two values in one row
      {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0x00, 0x00},  // a row count above 2^32 - 1
  };
  for (const Bytes& bytes : cases) {
    auto index = OptionalIndex::open(common::OwnedBytes::copy_of(bytes));
    // This has to be an ASSERT: error() may be called only on a result that holds no value.
    ASSERT_FALSE(index.has_value()) << ::testing::PrintToString(bytes);
    EXPECT_EQ(index.error().kind, common::IoErrorKind::kInvalidData);
  }
  // The last two bytes are the meta count, which leaves a single 0x00 for the VInt. Its stop bit
  // is clear, so the read runs off the end.
  auto truncated = OptionalIndex::open(common::OwnedBytes::copy_of(Bytes{0x00, 0x00, 0x00}));
  EXPECT_EQ(truncated.error().message, "Reach end of buffer while reading VInt");
}

}  // namespace
}  // namespace obrinda::columnar
