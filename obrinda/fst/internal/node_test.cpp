#include "obrinda/fst/internal/node.hpp"

#include <gtest/gtest.h>

#include <string>

#include "obrinda/fst/test_util.hpp"

namespace obrinda::fst {
namespace {

using testing::Bytes;
using testing::Entries;
using testing::fst_image;

TEST(FstNodeTest, FinalLeafDecodes) {
  const FstMap map = testing::open_map(fst_image({}, 1, 0));
  auto root = map.root();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->kind(), NodeKind::kFinalLeaf);
  EXPECT_TRUE(root->is_final());
  EXPECT_EQ(root->transition_count(), 0u);
  EXPECT_EQ(root->final_output(), 0u);
  EXPECT_EQ(root->start(), 0u);
  EXPECT_EQ(root->find_transition('a'), kNoTransition);
  EXPECT_EQ(*map.get(""), std::optional<std::uint64_t>(0));
  EXPECT_FALSE(map.get("~")->has_value());
}

TEST(FstNodeTest, DecodedNodeFields) {
  // "a" 5, "ab" 7: the node of "a" is final with one transition, the root a OneTransition.
  const FstMap map = testing::build_map({{"a", 5}, {"ab", 7}});
  auto root = map.root();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->kind(), NodeKind::kOneTransition);
  EXPECT_EQ(root->address(), 25u);
  EXPECT_EQ(root->start(), 22u);
  EXPECT_EQ(root->state_byte(), 0x85);
  EXPECT_EQ(root->pack_size_byte(), 0x11);
  const FstTransition a = root->transition_at(0);
  EXPECT_EQ(a.input, 'a');
  EXPECT_EQ(a.output, 5u);
  EXPECT_EQ(a.target, 21u);
  auto node = map.node(a.target);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->kind(), NodeKind::kManyTransitions);
  EXPECT_TRUE(node->is_final());
  EXPECT_EQ(node->transition_count(), 1u);
  EXPECT_EQ(node->start(), 16u);
  EXPECT_EQ(node->find_transition('b'), 0u);
  EXPECT_EQ(node->find_transition('c'), kNoTransition);
  const FstTransition b = node->transition_at(0);
  EXPECT_EQ(b.output, 2u);
  EXPECT_EQ(b.target, kFinalLeafAddress);
}

TEST(FstNodeTest, OneToPreviousWithStoredInput) {
  // "\x01\x02": the node after 0x01 is a OneTransition to the leaf, the root points at it
  // without a delta and stores its input byte (0x01 is not a common input).
  const FstMap map = testing::build_map({{"\x01\x02", 3}});
  auto root = map.root();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->kind(), NodeKind::kOneTransition);  // carries the output 3
  const FstMap chain = testing::build_map({{"\x01\x02", 0}});
  auto chain_root = chain.root();
  ASSERT_TRUE(chain_root.has_value());
  EXPECT_EQ(chain_root->kind(), NodeKind::kOneToPrevious);
  EXPECT_EQ(chain_root->state_byte(), 0xC0);
  EXPECT_EQ(chain_root->transition_at(0).input, 0x01);
  EXPECT_EQ(*chain.get("\x01\x02"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(*map.get("\x01\x02"), std::optional<std::uint64_t>(3));
}

// Rewrites a version-2 FST whose root is a 33+-transition node with count in the state byte
// as version 1, without the root's index table.
Bytes as_version_one(Bytes bytes) {
  const std::size_t root = bytes.size() - 17;
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(root - 1 - 256),
              bytes.begin() + static_cast<std::ptrdiff_t>(root - 1));
  bytes[0] = 1;
  const std::uint64_t new_root = root - 256;
  for (int i = 0; i < 8; ++i) {
    bytes[bytes.size() - 8 + i] = static_cast<std::uint8_t>(new_root >> (8 * i));
  }
  return bytes;
}

TEST(FstNodeTest, VersionOneNodesAreScannedWithoutIndexTable) {
  Entries entries;
  for (int i = 0; i < 40; ++i) entries.push_back({std::string(1, char('A' + i)), std::uint64_t(i)});
  const Bytes v2 = testing::build(entries);
  const Bytes v1 = as_version_one(v2);
  ASSERT_EQ(v1.size() + 256, v2.size());
  const FstMap map = testing::open_map(v1);
  EXPECT_EQ(map.version(), 1u);
  for (const auto& [key, value] : entries) EXPECT_EQ(*map.get(key), value) << key;
  EXPECT_FALSE(map.get("~")->has_value());
  EXPECT_EQ(testing::collect(map), entries);
}

TEST(FstNodeTest, CorruptNodesAreRefused) {
  struct Case {
    const char* name;
    Bytes image;
  };
  const Case cases[] = {
      // Root address past the end of the data.
      {"root_past_end", fst_image({0x00, 0x10, 0x85}, 1, 400)},
      // Widths above 8 in the pack-size byte.
      {"delta_width_9", fst_image({0x00, 0x90, 0x85}, 1, 18)},
      {"output_width_9", fst_image({0x00, 0x19, 0x85}, 1, 18)},
      // A ManyTransitions node claiming 60 transitions in 3 bytes.
      {"too_many_transitions", fst_image({0x00, 0x11, 0x3C}, 0, 18)},
      // A delta that reaches below the start of the data.
      {"delta_below_zero", fst_image({0xFF, 0x10, 0x85}, 1, 18)},
      // A count byte of 1 (256 transitions) in a two-byte node.
      {"count_byte_256_too_small", fst_image({0x01, 0x00}, 0, 17)},
  };
  for (const Case& c : cases) {
    auto map = FstMap::open(common::OwnedBytes(c.image));
    ASSERT_TRUE(map.has_value()) << c.name;
    bool refused = false;
    for (const char* key : {"a", "ab", ""}) {
      auto found = map->get(key);
      if (!found) {
        refused = true;
        EXPECT_EQ(found.error().kind, common::IoErrorKind::kInvalidData) << c.name;
      }
    }
    auto stream = FstStream::open(*map);
    if (!stream) {
      refused = true;
    } else {
      for (int i = 0; i < 10; ++i) {
        auto entry = stream->next();
        if (!entry) {
          refused = true;
          break;
        }
        if (!*entry) break;
      }
    }
    EXPECT_TRUE(refused) << c.name;
  }
}

TEST(FstNodeTest, CommonInputs) {
  EXPECT_EQ(common_index('t'), 1);
  EXPECT_EQ(common_index('e'), 2);
  EXPECT_EQ(common_index('/'), 3);
  EXPECT_EQ(common_index('a'), 5);
  EXPECT_EQ(common_index('b'), 26);
  EXPECT_EQ(common_index('G'), 63);
  EXPECT_EQ(common_index(0), 0);
  EXPECT_EQ(common_index('Z'), 0);
  for (int i = 1; i <= 63; ++i) EXPECT_EQ(common_index(common_input(i)), i);
}

TEST(FstNodeTest, PackWidths) {
  EXPECT_EQ(pack_width(0), 1);
  EXPECT_EQ(pack_width(255), 1);
  EXPECT_EQ(pack_width(256), 2);
  EXPECT_EQ(pack_width((1ULL << 56) - 1), 7);
  EXPECT_EQ(pack_width(1ULL << 56), 8);
  EXPECT_EQ(pack_width(~0ULL), 8);
}

}  // namespace
}  // namespace obrinda::fst
