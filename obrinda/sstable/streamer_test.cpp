/*
 * Checks range streams over tables held in memory: which keys come out, with which ordinals and
 * values, under lower bounds, upper bounds and limits. The tests write a table, open it as a
 * dictionary, set bounds on its range builder and compare what the stream yields. Two of them use
 * tables of two or three keys; the third uses 5,000 keys so that block boundaries show. A limit
 * acts on whole blocks there, so the expected counts come from the index rather than from fixed
 * numbers.
 */
#include "obrinda/sstable/streamer.hpp"

#include <gtest/gtest.h>

#include "obrinda/sstable/test_util.hpp"

namespace obrinda::sstable {
namespace {

using testing::StreamedKey;
using Keys = std::vector<StreamedKey>;

// Ordinals count from the start of the table, not of the range, so a stream from "b" starts at 1.
// A bound need not be a key of the table: "bb" starts at "c". Crossed bounds give an empty stream,
// not an error. Limit 0 still yields the three keys, because a limit ends the stream at the end of
// a block.
TEST(SstableStreamer, Bounds) {
  auto abc = testing::open_table(testing::void_table({"a", "b", "c"}));
  auto ab = testing::open_table(testing::void_table({"a", "b"}));
  const struct {
    const char* name;
    SstableStreamerBuilder builder;
    Keys expected;
  } cases[] = {
      {"ge b", abc.range().key_range_set_lower_inclusive("b"), {{"b", 1}, {"c", 2}}},
      {"gt b", abc.range().key_range_set_lower_exclusive("b"), {{"c", 2}}},
      {"ge bb", abc.range().key_range_set_lower_inclusive("bb"), {{"c", 2}}},
      {"ge 0", abc.range().key_range_set_lower_inclusive("0"), {{"a", 0}, {"b", 1}, {"c", 2}}},
      {"gt c", abc.range().key_range_set_lower_exclusive("c"), {}},
      {"ge d", abc.range().key_range_set_lower_inclusive("d"), {}},
      {"lt b", ab.range().key_range_set_upper_exclusive("b"), {{"a", 0}}},
      {"le b", ab.range().key_range_set_upper_inclusive("b"), {{"a", 0}, {"b", 1}}},
      {"lt a", ab.range().key_range_set_upper_exclusive("a"), {}},
      {"ge b le a",
       abc.range().key_range_set_lower_inclusive("b").key_range_set_upper_inclusive("a"),
       {}},
      {"gt a lt c",
       abc.range().key_range_set_lower_exclusive("a").key_range_set_upper_exclusive("c"),
       {{"b", 1}}},
      {"ge b le b",
       abc.range().key_range_set_lower_inclusive("b").key_range_set_upper_inclusive("b"),
       {{"b", 1}}},
      {"limit 0", abc.range().key_range_set_limit(0), {{"a", 0}, {"b", 1}, {"c", 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::stream_keys(c.builder), c.expected) << c.name;
}

TEST(SstableStreamer, RangeValues) {
  common::VecWriter out;
  auto writer = SstableWriter::sstable_writer_new(out);
  // The ranges adjoin, each starting where the one before ends, and the last one is empty.
  ASSERT_TRUE(writer.sstable_insert_key_with_range_value("a", 0, 10));
  ASSERT_TRUE(writer.sstable_insert_key_with_range_value("b", 10, 25));
  ASSERT_TRUE(writer.sstable_insert_key_with_range_value("c", 25, 25));
  ASSERT_TRUE(writer.sstable_writer_finish());
  auto dict = testing::open_table(out.bytes(), SstableValueKind::kRange);
  // Skipping "a" must not shift the values: the first entry read has 10 to 25, not 0 to 10.
  auto stream =
      dict.range().key_range_set_lower_exclusive("a").sstable_dictionary_open_range_stream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(*stream->sstable_streamer_advance());
  EXPECT_EQ(stream->range_value(), (ByteRange{10, 25}));
  ASSERT_TRUE(*stream->sstable_streamer_advance());
  EXPECT_EQ(stream->range_value(), (ByteRange{25, 25}));
  // Asked twice on purpose: a finished stream keeps reporting its end.
  EXPECT_FALSE(*stream->sstable_streamer_advance());
  EXPECT_FALSE(*stream->sstable_streamer_advance());
}

// Keys k00000, k00001, ... in blocks of a few hundred keys.
TEST(SstableStreamer, LimitReadsUpToTheBlockItReaches) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) {
    char buf[16];
    // Zero padding makes byte order equal numeric order, so keys[i] has ordinal i.
    std::snprintf(buf, sizeof buf, "k%05d", i);
    keys.push_back(buf);
  }
  auto dict = testing::open_table(testing::void_table(keys));
  const auto& index = dict.index();
  // Blocks count from 0, so the table must span at least three for both lookups to succeed.
  const auto block1 = *index.sstable_index_block_addr(1);
  const auto block2 = *index.sstable_index_block_addr(2);
  // The unsigned subtractions of 1 and 2 below must not wrap.
  ASSERT_GT(block1.first_ordinal, 10u);

  // Without a lower bound the stream reads through the block holding ordinal `limit`.
  const struct {
    // The key at ordinal `limit` decides the last block: first_ordinal - 1 is still in block 0,
    // while first_ordinal brings in the whole of block 1.
    std::uint64_t limit;
    std::uint64_t expected_keys;
  } cases[] = {
      {0, block1.first_ordinal},
      {1, block1.first_ordinal},
      {block1.first_ordinal - 1, block1.first_ordinal},
      {block1.first_ordinal, block2.first_ordinal},
      {1'000'000, keys.size()},
      {~std::uint64_t{0}, keys.size()},
  };
  for (const auto& c : cases) {
    auto got = testing::stream_keys(dict.range().key_range_set_limit(c.limit));
    EXPECT_EQ(got.size(), c.expected_keys) << c.limit;
  }

  // With a lower bound near the end of block 0, the limit counts from block 1's first key.
  const std::string lower = keys[block1.first_ordinal - 2];
  auto got = testing::stream_keys(
      dict.range().key_range_set_lower_inclusive(lower).key_range_set_limit(3));
  // If blocks 1 and 2 started at 300 and 600, the stream would run from 298 through 599, which is
  // 302 keys.
  ASSERT_EQ(got.size(), block2.first_ordinal - (block1.first_ordinal - 2));
  EXPECT_EQ(got.front(), (StreamedKey{lower, block1.first_ordinal - 2}));
  // A limit near 2^64 does not wrap around to a small one.
  got = testing::stream_keys(
      dict.range().key_range_set_lower_inclusive(lower).key_range_set_limit(~std::uint64_t{0}));
  // Added modulo 2^64 to block 1's first ordinal, this limit would land on the last key of block 0
  // and leave two keys.
  EXPECT_EQ(got.size(), keys.size() - (block1.first_ordinal - 2));
  // An upper bound inside the range still ends it, limit or not.
  got = testing::stream_keys(dict.range()
                                 .key_range_set_lower_inclusive(lower)
                                 .key_range_set_upper_exclusive(keys[block1.first_ordinal + 1])
                                 .key_range_set_limit(500));
  // The ordinals first_ordinal - 2, first_ordinal - 1 and first_ordinal.
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
}  // namespace obrinda::sstable
