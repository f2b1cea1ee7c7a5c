/*
 * Checks that views cut from one buffer point into it instead of copying, keep it alive, and
 * refuse out-of-range cuts. Several cases start from iota_bytes, where byte i holds i, so a value
 * read back also tells its position. The tests share no state with each other.
 */
#include "obrinda/common/owned_bytes.hpp"

#include <gtest/gtest.h>

#include "obrinda/common/test_bytes.hpp"

namespace obrinda::common {
namespace {

TEST(OwnedBytes, EmptyHasNoBytes) {
  OwnedBytes empty = owned_bytes_empty();
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.size(), 0u);
  // Even at length zero the view must give a non-null pointer.
  EXPECT_NE(empty.data(), nullptr);
  EXPECT_EQ(empty.describe(), "OwnedBytes([], len=0)");
}

TEST(OwnedBytes, SplitSharesStorageWithoutCopying) {
  OwnedBytes bytes = iota_bytes(10);
  auto halves = owned_bytes_split_at(bytes, 4);
  ASSERT_TRUE(halves.has_value());
  EXPECT_EQ(halves->first.data(), bytes.data());
  EXPECT_EQ(halves->second.data(), bytes.data() + 4);
  EXPECT_EQ(halves->first.size(), 4u);
  EXPECT_EQ(halves->second.size(), 6u);
  EXPECT_TRUE(halves->first.shares_storage_with(bytes));
}

TEST(OwnedBytes, SplitAtLengthAndBeyond) {
  OwnedBytes bytes = iota_bytes(10);
  auto whole = owned_bytes_split_at(bytes, 10);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->first.size(), 10u);
  EXPECT_TRUE(whole->second.empty());

  auto beyond = owned_bytes_split_at(bytes, 11);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error(), (IoError{IoErrorKind::kInvalidData, "mid > len"}));
}

// The view `tail` outlives `bytes`, which dies with the inner block, so reading "world" afterwards
// relies on the reference that the slice itself holds.
TEST(OwnedBytes, ViewKeepsStorageAlive) {
  OwnedBytes tail;
  {
    OwnedBytes bytes = OwnedBytes::copy_of(std::string_view("hello world"));
    tail = *bytes.slice(6, 11);
  }
  EXPECT_EQ(tail.as_string_view(), "world");
}

TEST(OwnedBytes, SliceAndAdvanceRefuseOutOfRange) {
  OwnedBytes bytes = iota_bytes(5);
  EXPECT_FALSE(bytes.slice(3, 2).has_value());
  EXPECT_FALSE(bytes.slice(0, 6).has_value());
  EXPECT_EQ(bytes.slice(5, 5)->size(), 0u);

  // A refused advance must leave all five bytes in view. The steps after it then drop 0 and 1 and
  // pop 2, which leaves two bytes.
  EXPECT_FALSE(bytes.advance(6).has_value());
  EXPECT_EQ(bytes.size(), 5u);
  ASSERT_TRUE(bytes.advance(2).has_value());
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes.pop_front(), 2);
  EXPECT_EQ(bytes.size(), 2u);
}

TEST(OwnedBytes, DescribeShowsTenBytes) {
  EXPECT_EQ(iota_bytes(12).describe(), "OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=12)");
  EXPECT_EQ(iota_bytes(3).describe(), "OwnedBytes([0, 1, 2], len=3)");
}

}  // namespace
}  // namespace obrinda::common
