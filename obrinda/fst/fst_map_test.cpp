#include "obrinda/fst/fst_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "obrinda/fst/test_util.hpp"

namespace obrinda::fst {
namespace {

using testing::Bytes;
using testing::Entries;
using testing::fst_image;

FstResult<FstMap> open_bytes(const Bytes& bytes) {
  return FstMap::open(common::OwnedBytes(bytes));
}

const char* const kNotAnFst =
    "Error opening FST: An unknown error occurred. This usually means you're trying\n"
    "to read data that isn't actually an encoded FST.";

TEST(FstMapTest, ShortDataIsNotAnFst) {
  for (const std::size_t len : {0u, 1u, 16u, 31u}) {
    auto map = open_bytes(Bytes(len, 0));
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(map.error().kind().code, FstErrorCode::kNotAnFst);
    EXPECT_EQ(map.error().message(), kNotAnFst);
  }
}

TEST(FstMapTest, RootZeroOnlyInThirtyTwoBytes) {
  Bytes bytes = fst_image({}, 1, 0);
  ASSERT_EQ(bytes.size(), 32u);
  ASSERT_TRUE(open_bytes(bytes).has_value());
  bytes = fst_image({0x00}, 1, 0);
  auto map = open_bytes(bytes);
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().message(), kNotAnFst);
}

TEST(FstMapTest, VersionsOtherThanOneAndTwoAreRefused) {
  for (const std::uint8_t version : {0, 3, 255}) {
    Bytes bytes = fst_image({0x00, 0x00, 0x00}, 0, 18);
    bytes[0] = version;
    auto map = open_bytes(bytes);
    ASSERT_FALSE(map.has_value());
    const FstErrorKind& kind = map.error().kind();
    EXPECT_EQ(kind.code, FstErrorCode::kVersionMismatch);
    EXPECT_EQ(kind.expected, 2u);
    EXPECT_EQ(kind.found, version);
    const std::string text = map.error().message();
    const std::string first_line = "Error opening FST: expected API version 2, got API version " +
                                   std::to_string(version) + ".\n";
    EXPECT_EQ(text.substr(0, first_line.size()), first_line);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  }
}

TEST(FstMapTest, TypeWordIsKeptNotChecked) {
  Bytes bytes = fst_image({0x00, 0x10, 0x85}, 1, 18);
  bytes[8] = 0x2A;
  auto map = open_bytes(bytes);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->type(), 42u);
  EXPECT_EQ(map->version(), 2u);
  EXPECT_EQ(map->key_count(), 1u);
  EXPECT_EQ(map->root_address(), 18u);
  EXPECT_EQ(*map->get("a"), std::optional<std::uint64_t>(0));
}

TEST(FstMapTest, EmptyMapFindsNothing) {
  const FstMap map = testing::build_map({});
  for (const char* key : {"", "a", "zz"}) {
    auto found = map.get(key);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
  }
}

}  // namespace
}  // namespace obrinda::fst
