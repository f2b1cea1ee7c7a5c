// Random tables against a std::map: full and bounded streams, limits, ordinals and lookups.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "obrinda/sstable/streamer.hpp"
#include "obrinda/sstable/test_util.hpp"

namespace obrinda::sstable {
namespace {

using testing::Bytes;
using testing::StreamedKey;
using Model = std::map<std::string, ByteRange>;

// Keys of 16 letters compress; random bytes do not.
std::string random_key_text(std::mt19937_64& rng, bool compressible) {
  // Lengths run from 0 to 23, so the empty key can come up too.
  std::string key(rng() % 24, ' ');
  for (auto& c : key) {
    c = compressible ? static_cast<char>('a' + rng() % 16) : static_cast<char>(rng());
  }
  return key;
}

// A repeated key leaves the map's size as it was, so the loop runs until `count` distinct keys
// exist. Ranges are filled in afterwards, in key order, because each must start where the one
// before it ended; a step of 0 gives an empty range.
Model random_model(std::mt19937_64& rng, bool compressible, std::size_t count) {
  Model model;
  while (model.size() < count) model.emplace(random_key_text(rng, compressible), ByteRange{});
  std::uint64_t boundary = rng() % 1000;
  for (auto& [key, range] : model) {
    const std::uint64_t next = boundary + rng() % 5000;
    range = {boundary, next};
    boundary = next;
  }
  return model;
}

Bytes write_model(const Model& model) {
  common::VecWriter out;
  auto writer = SstableWriter::sstable_writer_new(out);
  // std::string compares its chars as unsigned bytes, so the map hands out keys in the byte order
  // that the writer demands, even for bytes above 0x7F.
  for (const auto& [key, range] : model) {
    EXPECT_TRUE(writer.sstable_insert_key_with_range_value(key, range.start, range.end));
  }
  EXPECT_TRUE(writer.sstable_writer_finish());
  return out.take();
}

struct Row {
  std::string key;
  std::uint64_t ordinal;
  ByteRange range;
  friend bool operator==(const Row&, const Row&) = default;
};

// Drains one stream into rows. An error fails the test and also ends the loop, since there is then
// no current key to read.
std::vector<Row> read_rows(const SstableStreamerBuilder& builder) {
  std::vector<Row> rows;
  auto stream = builder.sstable_dictionary_open_range_stream();
  EXPECT_TRUE(stream);
  if (!stream) return rows;
  while (true) {
    auto more = stream->sstable_streamer_advance();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    rows.push_back({testing::text_of(stream->key()), stream->key_ordinal(), stream->range_value()});
  }
  return rows;
}

class SstableProperty : public ::testing::TestWithParam<bool> {};

TEST_P(SstableProperty, MatchesStdMap) {
  const bool compressible = GetParam();
  // Fixed seeds make a run repeatable, so a failing query number leads back to the same bounds.
  std::mt19937_64 rng(compressible ? 11 : 12);
  const Model model = random_model(rng, compressible, 60'000);
  const Bytes table = write_model(model);
  auto dict = testing::open_table(table, SstableValueKind::kRange);
  ASSERT_EQ(dict.num_terms(), model.size());
  ASSERT_TRUE(dict.index().sstable_index_block_addr(128)) << "fewer than 129 blocks";

  // Block flags: compressible keys give compressed blocks, random keys raw ones.
  std::uint8_t flags = 0;
  // Walks the blocks until the index has no address for `b`. The flag byte follows the four-byte
  // block length, hence start + 4. Flag f sets bit f, so 0b10 means that flag 1 was the only one
  // seen.
  for (std::uint64_t b = 0; auto a = dict.index().sstable_index_block_addr(b); ++b) {
    flags |= static_cast<std::uint8_t>(1u << table[a->start + 4]);
  }
  EXPECT_EQ(flags, compressible ? 0b10 : 0b01);

  std::vector<Row> expected;
  // The size before the push is the row's position, which is also its ordinal: the first row gets
  // 0.
  for (const auto& [key, range] : model) expected.push_back({key, expected.size(), range});
  ASSERT_EQ(read_rows(dict.range()), expected);

  // Half of the draws are stored keys, so bounds and lookups meet exact matches as well as gaps
  // between keys.
  auto random_key = [&]() -> std::string {
    if (rng() % 2 == 0) return expected[rng() % expected.size()].key;
    return random_key_text(rng, compressible);
  };
  // Index of the first row not below `key`, or of the first row above it with `after_equal`. With
  // rows b, d, f the key d gives 1 or 2, while c gives 1 either way.
  auto index_of = [&](const std::string& key, bool after_equal) {
    auto before = [&](const Row& row) { return after_equal ? row.key <= key : row.key < key; };
    return static_cast<std::size_t>(std::partition_point(expected.begin(), expected.end(), before) -
                                    expected.begin());
  };

  for (int q = 0; q < 60; ++q) {
    SstableStreamerBuilder builder = dict.range();
    std::size_t from = 0;
    std::size_t to = expected.size();
    const std::string lower = random_key();
    const std::string upper = random_key();
    switch (rng() % 3) {
      case 0: break;
      case 1:
        builder.key_range_set_lower_inclusive(lower);
        from = index_of(lower, false);
        break;
      default:
        builder.key_range_set_lower_exclusive(lower);
        from = index_of(lower, true);
        break;
    }
    switch (rng() % 3) {
      case 0: break;
      case 1:
        builder.key_range_set_upper_inclusive(upper);
        to = index_of(upper, true);
        break;
      default:
        builder.key_range_set_upper_exclusive(upper);
        to = index_of(upper, false);
        break;
    }
    // The two bounds are drawn independently, so the lower may lie above the upper. That must give
    // an empty stream, and `to - from` would wrap around.
    const std::span<const Row> want = from < to
                                          ? std::span<const Row>(expected).subspan(from, to - from)
                                          : std::span<const Row>();
    const auto rows = read_rows(builder);
    ASSERT_TRUE(std::equal(rows.begin(), rows.end(), want.begin(), want.end())) << "query " << q;

    // A limit gives a prefix holding at least `limit` keys of the range.
    const std::uint64_t limit = rng() % 3 == 0 ? rng() % 3 : rng() % 2000;
    // The builder keeps its bounds, so this is the same query with a limit added. The limit cuts
    // whole blocks, so only a minimum count can be checked, not an exact one.
    auto limited = read_rows(builder.key_range_set_limit(limit));
    ASSERT_GE(limited.size(), std::min<std::size_t>(limit, want.size())) << "query " << q;
    // Has to hold before the comparison below, which reads as many rows of `want` as `limited`
    // has.
    ASSERT_LE(limited.size(), want.size());
    ASSERT_TRUE(std::equal(limited.begin(), limited.end(), want.begin())) << "query " << q;
  }

  Bytes key;
  for (int q = 0; q < 300; ++q) {
    const std::size_t i = rng() % expected.size();
    // Both directions of the lookup must agree with the row's position: key to ordinal, then
    // ordinal back to key.
    ASSERT_EQ(*dict.term_ord(expected[i].key), i);
    ASSERT_TRUE(*dict.ord_to_term(i, key));
    ASSERT_EQ(testing::text_of(key), expected[i].key);
    const std::string probe = random_key();
    auto ord = dict.term_ord(probe);
    ASSERT_TRUE(ord);
    auto it = model.find(probe);
    if (it == model.end()) {
      // An absent key is a successful lookup without an ordinal, not an error.
      EXPECT_EQ(*ord, std::nullopt);
    } else {
      EXPECT_EQ(*ord, index_of(probe, false));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, SstableProperty, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Raw"; });

}  // namespace
}  // namespace obrinda::sstable
