#include "obrinda/termdict/term_info_store.hpp"

#include <gtest/gtest.h>

#include <random>

namespace obrinda::termdict {
namespace {

// Adjacent ranges, as the postings serializer writes them.
std::vector<TermInfo> make_infos(std::size_t n, bool positions, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<TermInfo> infos;
  std::uint64_t p = 8, q = 0;
  for (std::size_t i = 0; i < n; ++i) {
    TermInfo info;
    info.doc_freq = 1 + rng() % 1000;
    info.postings_start = p;
    info.postings_end = p += rng() % 300;
    info.positions_start = positions ? q : 0;
    info.positions_end = positions ? q += rng() % 5000 : 0;
    infos.push_back(info);
  }
  return infos;
}

std::vector<std::uint8_t> write_store(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter writer;
  for (const auto& info : infos) EXPECT_TRUE(writer.write_term_info(info));
  common::VecWriter out;
  EXPECT_TRUE(writer.flush_term_info_block(out));
  return out.take();
}

TEST(TermInfoStoreTest, RoundTripsAcrossBlocks) {
  for (std::size_t n : {1u, 2u, 255u, 256u, 257u, 1000u}) {
    for (bool positions : {false, true}) {
      auto infos = make_infos(n, positions, static_cast<std::uint32_t>(n));
      auto bytes = write_store(infos);
      auto store = TermInfoStore::open(common::OwnedBytes(bytes));
      ASSERT_TRUE(store) << store.error().message;
      ASSERT_EQ(store->num_terms(), n);
      for (std::size_t i = 0; i < n; ++i) {
        auto info = store->lookup_term_info(i);
        ASSERT_TRUE(info);
        ASSERT_EQ(*info, infos[i]) << "n=" << n << " ordinal " << i;
      }
      EXPECT_FALSE(store->lookup_term_info(n));
    }
  }
}

TEST(TermInfoStoreTest, BlockLayout) {
  // 257 terms: two metas, the second block holding one entry with only its two end offsets.
  auto infos = make_infos(257, true, 1);
  auto bytes = write_store(infos);
  ASSERT_GE(bytes.size(), 16 + 2 * kBlockMetaLen);
  EXPECT_EQ(bytes[0], 2 * kBlockMetaLen);  // table length
  EXPECT_EQ(bytes[8], 1);                 // 257 = 0x101 terms
  EXPECT_EQ(bytes[9], 1);
  const std::uint8_t* meta1 = bytes.data() + 16 + kBlockMetaLen;
  EXPECT_EQ(meta1[36], 0);  // dfb of a one-entry block
  // The reference entry of block 1 is stored in full: its doc_freq starts at meta byte 8.
  EXPECT_EQ(meta1[8] | meta1[9] << 8, static_cast<int>(infos[256].doc_freq));

  // Every doc_freq 1 after the first gives dfb 1.
  std::vector<TermInfo> ones = make_infos(10, false, 2);
  for (auto& info : ones) info.doc_freq = 1;
  ones[0].doc_freq = 77;
  auto one_bytes = write_store(ones);
  EXPECT_EQ(one_bytes[16 + 36], 1);
  EXPECT_EQ(one_bytes[16 + 38], 0);  // no positions: qb 0
}

TEST(TermInfoStoreTest, EmptyAndDamagedStores) {
  auto empty = TermInfoStore::open(common::OwnedBytes(std::vector<std::uint8_t>(16, 0)));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->num_terms(), 0u);
  EXPECT_EQ(write_store({}), std::vector<std::uint8_t>(16, 0));

  auto short_store = TermInfoStore::open(common::OwnedBytes(std::vector<std::uint8_t>(15, 0)));
  ASSERT_FALSE(short_store);
  EXPECT_EQ(short_store.error().message, "failed to fill whole buffer");

  auto good = write_store(make_infos(300, true, 5));
  struct Case {
    std::size_t at;
    std::uint8_t value;
    const char* message;
  };
  const Case cases[] = {
      {0, 0xFF, "does not fit"},                  // table length
      {9, 0x10, "does not match its term count"},  // term count
      {16 + 37, 57, "num_bits <= 56"},             // pb of block 0
      {16 + kBlockMetaLen + 7, 0x10, "outside the store"},  // data offset of block 1
  };
  // A term count near 2^64 must not wrap the block count.
  std::vector<std::uint8_t> huge(16 + kBlockMetaLen, 0);
  huge[0] = kBlockMetaLen;
  for (int i = 8; i < 16; ++i) huge[i] = 0xFF;
  EXPECT_FALSE(TermInfoStore::open(common::OwnedBytes(huge)));
  for (const Case& c : cases) {
    auto bytes = good;
    bytes[c.at] = c.value;
    auto store = TermInfoStore::open(common::OwnedBytes(bytes));
    ASSERT_FALSE(store) << c.message;
    EXPECT_NE(store.error().message.find(c.message), std::string::npos) << store.error().message;
  }
}

TEST(TermInfoStoreTest, RefusesAFirstTermOf4GiB) {
  TermInfoStoreWriter writer;
  TermInfo huge{1, 0, std::uint64_t{1} << 32, 0, 0};
  EXPECT_FALSE(writer.write_term_info(huge));
  TermInfo fits{1, 0, 0xFFFFFFFFu, 0, 0};
  EXPECT_TRUE(writer.write_term_info(fits));
  EXPECT_TRUE(writer.write_term_info(huge));  // not a block's first: stored as offsets
  EXPECT_EQ(writer.num_terms(), 2u);
}

}  // namespace
}  // namespace obrinda::termdict
