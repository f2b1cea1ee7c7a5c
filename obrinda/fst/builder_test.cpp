/*
 * Pins down the bytes the builder writes and checks that maps opened from them return the same
 * entries. Most tests build from a sorted entry list through the test helpers and compare what
 * collect yields with the input. Others drive a builder directly to see refused keys, a builder
 * that goes on after a refusal, and output failures. Several depend on the layout of a 16-byte
 * header, the nodes and a 16-byte trailer, so a format change must update the sizes and offsets
 * here.
 */
#include "obrinda/fst/builder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "obrinda/fst/test_util.hpp"

namespace obrinda::fst {
namespace {

using testing::build;
using testing::Bytes;
using testing::Entries;
using testing::fst_image;

// The expected bytes are the whole image, header and trailer included, since they are compared
// with the complete output.
struct ImageCase {
  const char* name;
  Entries entries;
  Bytes expected;
};

class ByteImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ByteImageTest, BuilderWritesTheImageAndItAnswersLookups) {
  const ImageCase& c = GetParam();
  const Bytes bytes = build(c.entries);
  EXPECT_EQ(bytes, c.expected);

  auto map = FstMap::open(common::OwnedBytes(bytes));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->key_count(), c.entries.size());
  for (const auto& [key, value] : c.entries) {
    auto found = map->get(key);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, value) << key;
  }
  for (const char* absent : {"", "b", "aa", "abc", "z"}) {
    bool present = false;
    // The probe list is shared by all cases, so a probe that is a real key of the current case is
    // skipped, such as "" in the empty-key cases.
    for (const auto& e : c.entries) present = present || e.first == absent;
    if (present) continue;
    auto found = map->get(absent);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value()) << absent;
  }
  // Lookups alone would not notice extra keys; listing the whole map does, and it checks the order
  // too.
  EXPECT_EQ(testing::collect(*map), c.entries);
}

// The cases cover different node shapes. In a5_ab7 the 'a' transition keeps 5 and 'b' carries the
// other 2. In ab_cb_shared the nodes after 'a' and 'c' are equal and written once, so the nodes
// take 9 bytes and the root's address is 16 + 9 - 1 = 24.
INSTANTIATE_TEST_SUITE_P(
    Images, ByteImageTest,
    ::testing::Values(
        ImageCase{"empty_map", {}, fst_image({0x00, 0x00, 0x00}, 0, 18)},
        ImageCase{"empty_key_0", {{"", 0}}, fst_image({}, 1, 0)},
        ImageCase{"empty_key_5", {{"", 5}}, fst_image({0x05, 0x01, 0x00, 0x40}, 1, 19)},
        ImageCase{"a", {{"a", 0}}, fst_image({0x00, 0x10, 0x85}, 1, 18)},
        ImageCase{"ab_ac",
                  {{"ab", 0}, {"ac", 1}},
                  fst_image({0x01, 0x00, 0x00, 0x00, 0x63, 0x62, 0x11, 0x02, 0xC5}, 2, 24)},
        ImageCase{"a5_ab7",
                  {{"a", 5}, {"ab", 7}},
                  fst_image({0x00, 0x02, 0x00, 0x62, 0x11, 0x41, 0x05, 0x01, 0x11, 0x85}, 2, 25)},
        ImageCase{"ab_cb_shared",
                  {{"ab", 0}, {"cb", 0}},
                  fst_image({0x00, 0x10, 0x9A, 0x01, 0x01, 0x63, 0x61, 0x10, 0x02}, 2, 24)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FstBuilderTest, ImageSizes) {
  // Header and trailer take 32 bytes together, so the nodes here take 3, 0, 4, 3 and 9 bytes. The
  // second case needs none because its root is a final leaf with output 0.
  EXPECT_EQ(build({}).size(), 35u);
  EXPECT_EQ(build({{"", 0}}).size(), 32u);
  EXPECT_EQ(build({{"", 5}}).size(), 36u);
  EXPECT_EQ(build({{"a", 0}}).size(), 35u);
  EXPECT_EQ(build({{"ab", 0}, {"ac", 1}}).size(), 41u);
}

TEST(FstBuilderTest, OutOfOrderKeyIsRefusedAndTheBuilderGoesOn) {
  FstBuilder builder = FstBuilder::in_memory();
  ASSERT_TRUE(builder.insert("b", 0).has_value());
  auto refused = builder.insert("a", 1);
  ASSERT_FALSE(refused.has_value());
  ASSERT_FALSE(refused.error().is_io());
  EXPECT_EQ(refused.error().kind().code, FstErrorCode::kKeyOutOfOrder);
  EXPECT_EQ(refused.error().message(),
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
            "inserted in lexicographic order.");
  // "b" is still the previous key after the refusal, so "c" is in order. The refused "a" must not
  // show up in the map.
  ASSERT_TRUE(builder.insert("c", 2).has_value());
  auto map = testing::open_map(builder.finish_to_vec());
  EXPECT_EQ(testing::collect(map), (Entries{{"b", 0}, {"c", 2}}));
}

TEST(FstBuilderTest, RepeatedKeyIsRefusedAndTheBuilderGoesOn) {
  FstBuilder builder = FstBuilder::in_memory();
  ASSERT_TRUE(builder.insert("a", 0).has_value());
  auto refused = builder.insert("a", 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind().code, FstErrorCode::kKeyRepeated);
  EXPECT_EQ(refused.error().message(), "Error inserting duplicate key: a.");
  EXPECT_EQ(refused.error().debug_string(), "Fst(Error inserting duplicate key: a.)");
  // "ab" extends the accepted "a", whose value stays 0. The count of 2 below shows that the
  // refused repeat was not counted.
  ASSERT_TRUE(builder.insert("ab", 1).has_value());
  EXPECT_EQ(builder.key_count(), 2u);
  auto map = testing::open_map(builder.finish_to_vec());
  EXPECT_EQ(testing::collect(map), (Entries{{"a", 0}, {"ab", 1}}));
}

TEST(FstBuilderTest, ErrorTextsShowInvalidUtf8KeysAsByteLists) {
  FstBuilder builder = FstBuilder::in_memory();
  // The byte 0xFF never occurs in valid UTF-8, so this key is shown as numbers while "a" is shown
  // as text.
  const std::uint8_t high[] = {0xFF, 0x01};
  const std::uint8_t low[] = {0x61};
  ASSERT_TRUE(builder.insert(std::span<const std::uint8_t>(high), 0).has_value());
  auto refused = builder.insert(std::span<const std::uint8_t>(low), 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Error inserting out-of-order key: a. (Previous key was [255, 1].) Keys must be\n"
            "inserted in lexicographic order.");
  // Conversion to a plain I/O error keeps the message and uses the general kind.
  EXPECT_EQ(fst_error_into_io_error(refused.error()).kind, common::IoErrorKind::kOther);
  EXPECT_EQ(fst_error_into_io_error(refused.error()).message, refused.error().message());
}

TEST(FstBuilderTest, EmptyKeyAfterAnotherKeyIsOutOfOrder) {
  FstBuilder builder = FstBuilder::in_memory();
  ASSERT_TRUE(builder.insert("a", 0).has_value());
  // The empty key sorts before every other key, so it is accepted only as the first one.
  auto refused = builder.insert("", 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind().code, FstErrorCode::kKeyOutOfOrder);
}

// With values that never fall, the minimum taken on a shared transition is the output already
// there. No surplus is pushed down, so nodes below the root keep a final output of 0. For "a" = 0
// and "ab" = 1, 'a' keeps 0 and 'b' carries 1.
TEST(FstBuilderTest, IncreasingValuesLeaveNoFinalOutputBelowTheRoot) {
  const Entries entries = {{"a", 0}, {"ab", 1}, {"abc", 2}, {"abd", 3}, {"b", 4}, {"ba", 5}};
  const FstMap map = testing::build_map(entries);
  // Walk every node reachable from the root.
  std::vector<std::uint64_t> todo;
  auto root = map.root();
  ASSERT_TRUE(root.has_value());
  // The walk starts at the root's targets because the root itself may hold a final output, namely
  // the value of the empty key.
  for (std::size_t i = 0; i < root->transition_count(); ++i) {
    todo.push_back(root->transition_at(i).target);
  }
  // Nodes shared by several parents are visited once per path. The walk still ends, since each
  // node points only to nodes finished before it.
  while (!todo.empty()) {
    auto node = map.node(todo.back());
    todo.pop_back();
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->final_output(), 0u);
    for (std::size_t i = 0; i < node->transition_count(); ++i) {
      todo.push_back(node->transition_at(i).target);
    }
  }
  EXPECT_EQ(testing::collect(map), entries);
}

TEST(FstBuilderTest, KeysLongerThanTheInitialStack) {
  // The second key needs 302 stack entries, the root and one per byte, so the initial 64 must
  // double three times to 512. The third key then freezes that whole path.
  const std::string long_key(300, 'x');
  const Entries entries = {{long_key, 7}, {long_key + "y", 8}, {"y", 9}};
  const FstMap map = testing::build_map(entries);
  EXPECT_EQ(testing::collect(map), entries);
  EXPECT_EQ(*map.get(long_key + "y"), 8u);
}

TEST(FstBuilderTest, IndexTableFromThirtyThreeTransitions) {
  for (const int n : {32, 33}) {
    Entries entries;
    for (int i = 0; i < n; ++i) entries.push_back({std::string(1, char('A' + i)), 0});
    const FstMap map = testing::build_map(entries);
    auto root = map.root();
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->transition_count(), static_cast<std::size_t>(n));
    // Root: n deltas, n inputs, pack and state bytes, and the 256-byte table above 32.
    const std::uint64_t root_size = root->address() - root->start() + 1;
    // The expected size is 66 bytes for 32 keys and 68 + 256 = 324 for 33, which fixes the exact
    // point where the table appears.
    EXPECT_EQ(root_size, static_cast<std::uint64_t>(2 * n + 2 + (n > 32 ? 256 : 0))) << n;
    EXPECT_EQ(testing::collect(map), entries);
  }
}

TEST(FstBuilderTest, TransitionCountsAboveSixtyThree) {
  for (const int n : {63, 64, 255, 256}) {
    Entries entries;
    // The builder compares keys as unsigned bytes, so 0 to 255 is ascending order even where char
    // is signed.
    for (int i = 0; i < n; ++i) entries.push_back({std::string(1, static_cast<char>(i)), 0});
    const Bytes bytes = build(entries);
    // The root is the last node written and ends just before the 16-byte trailer, so its final
    // byte is 17 from the end.
    const std::size_t state = bytes.size() - 17;
    if (n <= 63) {
      EXPECT_EQ(bytes[state], n);
    } else {
      EXPECT_EQ(bytes[state], 0);
      // A count above 63 moves to the byte before the state byte, which is then 0. 256 does not
      // fit in one byte and is stored as 1, which cannot be confused with a real count of 1
      // because that is not above 63.
      EXPECT_EQ(bytes[state - 1], n == 256 ? 1 : n) << n;
    }
    const FstMap map = testing::open_map(bytes);
    EXPECT_EQ(testing::collect(map), entries);
    for (const auto& [key, value] : entries) EXPECT_EQ(*map.get(key), value);
  }
}

TEST(FstBuilderTest, WritesThroughAWriterAndCountsBytes) {
  common::VecWriter out;
  // These six bytes stand before the FST. Addresses count from the builder's first byte and not
  // from the start of the output, so the part cut out below opens on its own.
  out.write_all(std::string_view("prefix")).value();
  auto builder = FstBuilder::create(out, 7);
  ASSERT_TRUE(builder.has_value());
  ASSERT_TRUE(builder->insert("a", 1).has_value());
  auto written = builder->finish();
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, out.bytes().size() - 6);
  Bytes fst(out.bytes().begin() + 6, out.bytes().end());
  auto map = FstMap::open(common::OwnedBytes(fst));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->type(), 7u);
  EXPECT_EQ(*map->get("a"), std::optional<std::uint64_t>(1));
}

// Accepts `budget` bytes, then fails every write.
class FailingWriter final : public common::Writer {
 public:
  explicit FailingWriter(std::size_t budget) : budget_(budget) {}
  using Writer::write_all;
  common::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // A write that does not fit is refused whole and leaves the budget as it was, so a smaller one
    // could still succeed.
    if (bytes.size() > budget_) return common::io_fail(common::IoErrorKind::kOther, "disk full");
    budget_ -= bytes.size();
    return {};
  }
  common::IoResult<void> flush() override { return {}; }

 private:
  std::size_t budget_;
};

TEST(FstBuilderTest, OutputFailuresComeBackAsIoErrors) {
  FailingWriter no_room(0);
  auto header = FstBuilder::create(no_room, 0);
  ASSERT_FALSE(header.has_value());
  EXPECT_TRUE(header.error().is_io());
  EXPECT_EQ(header.error().message(), "disk full");
  EXPECT_EQ(header.error().debug_string(), "Io(disk full)");

  // Exactly enough for the header, so the first node that needs bytes fails.
  FailingWriter header_only(16);
  auto builder = FstBuilder::create(header_only, 0);
  ASSERT_TRUE(builder.has_value());
  ASSERT_TRUE(builder->insert("a", 0).has_value());
  ASSERT_TRUE(builder->insert("b", 0).has_value());  // "a"'s leaf takes no bytes
  // "b" is now a final node with a transition, so it can no longer use the fixed leaf address and
  // must be written.
  ASSERT_TRUE(builder->insert("bc", 0).has_value());
  auto failed = builder->insert("c", 0);  // freezes "b"'s node: a write
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "disk full");
  // The builder answers from its abandoned state without trying the output again.
  auto later = builder->insert("d", 0);
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error().is_io());
  // finish also returns the error instead of stopping, since no earlier finish was made.
  auto finished = builder->finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_TRUE(finished.error().is_io());
}

}  // namespace
}  // namespace obrinda::fst
