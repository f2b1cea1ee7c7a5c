/*
 * Builds small maps, merges their streams and compares the whole merged sequence with rows written
 * by hand. collect_union() opens one stream per map in list order, so the stream numbers in the
 * rows are positions in the list of maps. The cases cover shared keys, empty maps, bounded streams
 * and a union of nothing.
 */
#include "obrinda/fst/internal/union.hpp"

#include <gtest/gtest.h>

#include <string>

#include "obrinda/fst/test_util.hpp"

namespace obrinda::fst {
namespace {

using testing::Entries;
using Row = std::pair<std::string, std::vector<IndexedOutput>>;

std::vector<Row> collect_union(const std::vector<FstMap>& maps,
                               const std::vector<StreamOptions>& options = {}) {
  std::vector<FstStream> streams;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    // Maps past the end of the options list get an unbounded stream.
    auto stream = FstStream::open(maps[i], i < options.size() ? options[i] : StreamOptions{});
    EXPECT_TRUE(stream.has_value());
    streams.push_back(std::move(*stream));
  }
  auto u = FstUnion::create(std::move(streams));
  EXPECT_TRUE(u.has_value());
  std::vector<Row> rows;
  while (true) {
    auto entry = u->next();
    EXPECT_TRUE(entry.has_value());
    if (!entry || !*entry) break;
    // Copied out, as both spans expire at the next call.
    rows.emplace_back(std::string((*entry)->key.begin(), (*entry)->key.end()),
                      std::vector<IndexedOutput>((*entry)->outputs.begin(),
                                                 (*entry)->outputs.end()));
  }
  return rows;
}

TEST(FstUnionTest, MergesKeysWithTheirStreamsInOutputOrder) {
  const std::vector<FstMap> maps = {testing::build_map({{"a", 0}, {"c", 1}}),
                                    testing::build_map({{"b", 0}, {"c", 0}})};
  const std::vector<Row> expected = {
      {"a", {{0, 0}}},
      {"b", {{1, 0}}},
      {"c", {{1, 0}, {0, 1}}},
  };
  EXPECT_EQ(collect_union(maps), expected);
}

// The empty map keeps number 0 without adding a row, so the others still count from 1.
TEST(FstUnionTest, ManyStreamsEmptyOnesAndBounds) {
  const std::vector<FstMap> maps = {
      testing::build_map({}),
      testing::build_map({{"", 3}, {"x", 4}}),
      testing::build_map({{"", 1}, {"m", 2}, {"x", 5}}),
      testing::build_map({{"x", 0}, {"y", 1}}),
  };
  const std::vector<Row> expected = {
      {"", {{2, 1}, {1, 3}}},
      {"m", {{2, 2}}},
      {"x", {{3, 0}, {1, 4}, {2, 5}}},
      {"y", {{3, 1}}},
  };
  EXPECT_EQ(collect_union(maps), expected);
  // Both bounds are exclusive, which drops the rows for the empty key and y and leaves the order
  // within x unchanged.
  const std::vector<StreamOptions> bounded(4, StreamOptions{}.gt("").lt("y"));
  const std::vector<Row> expected_bounded = {
      {"m", {{2, 2}}},
      {"x", {{3, 0}, {1, 4}, {2, 5}}},
  };
  EXPECT_EQ(collect_union(maps, bounded), expected_bounded);
}

// The heap starts empty, so the first call already reports the end.
TEST(FstUnionTest, NoStreams) { EXPECT_TRUE(collect_union({}).empty()); }

}  // namespace
}  // namespace obrinda::fst
