/*
 * Checks the block-address store by writing addresses, reopening the resulting bytes and comparing
 * what comes back. write_store() joins the writer's two buffers behind a length field, the form
 * open() expects, and blocks() builds back-to-back addresses from lengths and key counts. The
 * cases cover exact packed bytes, the group boundary, random round trips, refused input and
 * damaged bytes.
 */
#include "obrinda/sstable/internal/block_addr_store.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/sstable/test_util.hpp"

namespace obrinda::sstable {
namespace {

using testing::Bytes;

// Keeps the raw buffers beside the opened store, so tests can check the encoding or damage a copy
// of it.
struct Written {
  Bytes records;
  Bytes packed;
  BlockAddrStore store;
};

Written write_store(const std::vector<SstableBlockAddress>& addresses) {
  BlockAddrStoreWriter writer;
  for (const auto& a : addresses) EXPECT_TRUE(writer.block_addr_store_push(a));
  // Writes the last, partly filled group. When the number of addresses is a multiple of 128, push
  // has already written everything and this does nothing.
  EXPECT_TRUE(writer.block_addr_store_flush_group());
  Bytes bytes;
  // The length field counts the record bytes only; the packed data runs to the end.
  testing::put_u64(bytes, writer.records().size());
  bytes.insert(bytes.end(), writer.records().begin(), writer.records().end());
  bytes.insert(bytes.end(), writer.packed().begin(), writer.packed().end());
  auto store = BlockAddrStore::open(common::OwnedBytes(bytes));
  EXPECT_TRUE(store);
  return {writer.records(), writer.packed(), *store};
}

// Contiguous blocks of the given lengths, each with `keys` keys.
std::vector<SstableBlockAddress> blocks(const std::vector<std::uint64_t>& lengths,
                                        const std::vector<std::uint64_t>& keys) {
  std::vector<SstableBlockAddress> out;
  std::uint64_t start = 0;
  std::uint64_t ordinal = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // Each end equals the next start, which the store relies on to recover ends. `keys` needs at
    // least as many entries as `lengths`.
    out.push_back({start, start + lengths[i], ordinal});
    start += lengths[i];
    ordinal += keys[i];
  }
  return out;
}

TEST(BlockAddrStore, EqualBlocksStoreOnes) {
  const std::size_t n = 10;
  auto addresses = blocks(std::vector<std::uint64_t>(n, 500), std::vector<std::uint64_t>(n, 30));
  auto written = write_store(addresses);
  ASSERT_EQ(written.records.size(), kGroupRecordLen);
  const auto meta = BlockAddrGroupMeta::decode(written.records);
  // All ratios tie at 500, so the last point serves as both extremes: (5000 + 5000 + 10) / 20 =
  // 500.
  EXPECT_EQ(meta.offset_slope, 500u);
  EXPECT_EQ(meta.ordinal_slope, 30u);
  // Every deviation is 0, so the width is 1 and the bias alone is stored, as a 1 bit.
  EXPECT_EQ(meta.offset_width, 1);
  EXPECT_EQ(meta.ordinal_width, 1);
  EXPECT_EQ(meta.num_blocks_minus_1, n - 1);
  // (n - 1) offset and ordinal residuals and the end residual: 19 bits, all 1.
  EXPECT_EQ(written.packed, (Bytes{0xFF, 0xFF, 0x07}));
  for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(written.store.block_addr(k), addresses[k]);
}

TEST(BlockAddrStore, TwoBlocksMakeOneGroup) {
  auto written = write_store(blocks({100, 37}, {5, 3}));
  ASSERT_EQ(written.records.size(), kGroupRecordLen);
  EXPECT_EQ(BlockAddrGroupMeta::decode(written.records).num_blocks_minus_1, 1);
}

TEST(BlockAddrStore, BlockAfter128StartsASecondGroup) {
  std::vector<std::uint64_t> lengths(129, 300);
  // A different length shows that the second group gets its own slope.
  lengths[128] = 4321;
  auto addresses = blocks(lengths, std::vector<std::uint64_t>(129, 10));
  auto written = write_store(addresses);
  ASSERT_EQ(written.records.size(), 2 * kGroupRecordLen);
  const auto second = BlockAddrGroupMeta::decode(std::span(written.records).subspan(36));
  EXPECT_EQ(second.num_blocks_minus_1, 0);
  // There are no ordinal points in this group, yet the width must be 1, because the reader rejects
  // 0.
  EXPECT_EQ(second.ordinal_width, 1);
  EXPECT_EQ(second.offset_slope, 4321u);
  EXPECT_EQ(second.start, addresses[128].start);
  EXPECT_EQ(second.first_ordinal, 1280u);
  EXPECT_EQ(written.store.block_addr(128), addresses[128]);
  EXPECT_FALSE(written.store.block_addr(129));
  // 1279 is the last key of block 127, whose first ordinal is 1270; 1280 is the exact start of the
  // second group.
  EXPECT_EQ(written.store.block_ord_for_ordinal(1279), 127u);
  EXPECT_EQ(written.store.block_ord_for_ordinal(1280), 128u);
  EXPECT_EQ(written.store.block_ord_for_ordinal(999999), 128u);
}

TEST(BlockAddrStore, RandomAddressesRoundTrip) {
  // The fixed seed makes every run use the same addresses.
  std::mt19937_64 rng(42);
  for (int round = 0; round < 30; ++round) {
    // Up to 400 blocks gives between one and four groups.
    const std::size_t n = 1 + rng() % 400;
    std::vector<std::uint64_t> lengths(n);
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
      lengths[i] = 5 + rng() % (round % 3 == 0 ? 100000 : 4200);
      // At least one key per block keeps first ordinals strictly increasing, so each ordinal
      // belongs to exactly one block.
      keys[i] = 1 + rng() % (round % 2 == 0 ? 3 : 900);
    }
    auto addresses = blocks(lengths, keys);
    auto written = write_store(addresses);
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_EQ(written.store.block_addr(k), addresses[k]) << round << " " << k;
      const std::uint64_t first = addresses[k].first_ordinal;
      EXPECT_EQ(written.store.block_ord_for_ordinal(first), k);
      // The block's last key must still map to k, although the next ordinal belongs to the block
      // after it.
      EXPECT_EQ(written.store.block_ord_for_ordinal(first + keys[k] - 1), k);
    }
    EXPECT_FALSE(written.store.block_addr(n));
  }
}

TEST(BlockAddrStore, DeviationsTooLargeForTheReaderAreRefused) {
  BlockAddrStoreWriter writer;
  ASSERT_TRUE(writer.block_addr_store_push({0, 10, 0}));
  ASSERT_TRUE(writer.block_addr_store_push({10, 20, 1}));
  // The end lies about 2^60 from the start while a slope has 32 bits, so no line over three blocks
  // comes within the 2^55 limit.
  ASSERT_TRUE(writer.block_addr_store_push({20, 1ull << 60, 2}));
  auto flushed = writer.block_addr_store_flush_group();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().kind, common::IoErrorKind::kInvalidInput);
}

TEST(BlockAddrStore, DamagedGroupsGiveNothing) {
  auto addresses = blocks({100, 200, 300}, {1, 2, 3});
  const auto good = write_store(addresses);
  // Applies `damage` to the records alone; the packed data stays intact and the length field
  // follows the new record size.
  auto reopen = [&](const std::function<void(Bytes&)>& damage) {
    Bytes records = good.records;
    Bytes packed = good.packed;
    damage(records);
    Bytes bytes;
    testing::put_u64(bytes, records.size());
    bytes.insert(bytes.end(), records.begin(), records.end());
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    return *BlockAddrStore::open(common::OwnedBytes(bytes));
  };
  // Offset width 57.
  auto wide = reopen([](Bytes& r) { r[33] = 57; });
  // Even block 0 is refused, since the widths are checked before the block number matters.
  EXPECT_FALSE(wide.block_addr(0));
  EXPECT_FALSE(wide.block_addr(1));
  EXPECT_FALSE(wide.block_ord_for_ordinal(2));
  // Data offset past the packed data.
  auto far = reopen([](Bytes& r) { r[0] = 200; });
  // The packed data is only 4 bytes long: two strides of 10 bits and a final 8-bit offset make 28
  // bits.
  EXPECT_FALSE(far.block_addr(1));
  EXPECT_FALSE(far.block_ord_for_ordinal(4));
  // Target below the first group's first ordinal.
  auto shifted = reopen([](Bytes& r) { r[16] = 50; });
  EXPECT_FALSE(shifted.block_ord_for_ordinal(10));
  // A record cut short is not a group.
  auto cut = reopen([](Bytes& r) { r.pop_back(); });
  // 35 bytes / 36 gives 0 groups.
  EXPECT_EQ(cut.num_groups(), 0u);
  EXPECT_FALSE(cut.block_addr(0));
  EXPECT_FALSE(cut.block_ord_for_ordinal(0));

  // Packed data shorter than block 2 needs.
  Bytes bytes;
  testing::put_u64(bytes, good.records.size());
  bytes.insert(bytes.end(), good.records.begin(), good.records.end());
  auto short_data = *BlockAddrStore::open(common::OwnedBytes(bytes));
  // Block 0's start comes from the record, so it is available without packed data.
  EXPECT_EQ(short_data.block_addr(0)->start, 0u);
  EXPECT_FALSE(short_data.block_addr(2));

  // Stores shorter than their own length fields.
  EXPECT_FALSE(BlockAddrStore::open(common::OwnedBytes(Bytes{1, 2, 3})));
  Bytes claims_more;
  // Claims 37 record bytes where only 36 follow.
  testing::put_u64(claims_more, 37);
  claims_more.resize(8 + 36);
  EXPECT_FALSE(BlockAddrStore::open(common::OwnedBytes(claims_more)));
}

}  // namespace
}  // namespace obrinda::sstable
