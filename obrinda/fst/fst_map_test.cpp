/*
 * Tests opening and lookups. Small hand-made images, given as node bytes, key count and root
 * address, cover the checks made by `open`. Maps built from entries then cover lookups: `get` and
 * `get_in_each` are compared with a separate node by node walk or with the sorted entries
 * themselves. Results are compared as the text from `describe`, so error messages have to agree
 * too.
 */
#include "obrinda/fst/fst_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
  // 31 is the longest length that must be refused.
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
  // A single node byte makes 33 bytes, and the same root of 0 is now refused.
  bytes = fst_image({0x00}, 1, 0);
  auto map = open_bytes(bytes);
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().message(), kNotAnFst);
}

TEST(FstMapTest, VersionsOtherThanOneAndTwoAreRefused) {
  for (const std::uint8_t version : {0, 3, 255}) {
    Bytes bytes = fst_image({0x00, 0x00, 0x00}, 0, 18);
    // Byte 0 is the low byte of the version word, so changing it alone gives versions 0, 3 and
    // 255.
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
  // One node, read from its last byte at address 18 (16 front bytes plus 2). 0x85 is a lone
  // transition on a common input, here "a"; 0x10 says one address byte and no output bytes; the
  // address byte 0x00 leads to the final leaf.
  Bytes bytes = fst_image({0x00, 0x10, 0x85}, 1, 18);
  // The low byte of the type word: 0x2A is 42.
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
  // The empty key must be absent too, so the root of an empty map may not count as final.
  for (const char* key : {"", "a", "zz"}) {
    auto found = map.get(key);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
  }
}


// A lookup node by node with read_node, the way streams read nodes.
common::IoResult<std::optional<std::uint64_t>> get_node_by_node(const FstMap& map, const std::string& key) {
  // Each node is decoded on arrival, before the next key byte is looked at, so a corrupt node is
  // reported even when the key ends there. `get` has to report the same through `finish_exact`.
  auto node = map.root();
  if (!node) return std::unexpected(node.error());
  std::uint64_t output = 0;
  for (const char c : key) {
    const std::size_t i = node->find_transition(static_cast<std::uint8_t>(c));
    if (i == kNoTransition) return std::nullopt;
    const FstTransition t = node->transition_at(i);
    output += t.output;
    node = map.node(t.target);
    if (!node) return std::unexpected(node.error());
  }
  if (!node->is_final()) return std::nullopt;
  return output + node->final_output();
}

std::string describe(const common::IoResult<std::optional<std::uint64_t>>& found) {
  // The message is part of the text, so two lookups agree only if they fail in the same way. The
  // damage test also counts errors by this prefix.
  if (!found) return "error: " + found.error().message;
  return *found ? std::to_string(**found) : "absent";
}

TEST(FstMapTest, LookupsOnDamagedBytesAgreeWithNodeByNodeReads) {
  // Every node kind: a wide root (with its index table), shared tails, one-transition chains
  // with and without outputs, final nodes with outputs of several widths.
  Entries entries;
  // 40 first bytes, '0' to 'W', push the root past the 32 transitions after which the encoder adds
  // an index table.
  for (int i = 0; i < 40; ++i) entries.emplace_back(std::string(1, char('0' + i)) + "tail", i * 1000);
  entries.emplace_back("a", 1);
  entries.emplace_back("ab", 70000);
  entries.emplace_back("abc", 3);
  entries.emplace_back("abd", 1ull << 40);
  entries.emplace_back("b", 0);
  entries.emplace_back("qz", 9);
  // The builder refuses keys that are out of order.
  std::sort(entries.begin(), entries.end());
  const Bytes good = testing::build(entries);
  std::vector<std::string> keys = {"", "a", "ab", "abc", "abd", "abe", "b", "bx", "qz", "q", "zz", "0tail", "0tai"};
  for (const auto& [key, value] : entries) keys.push_back(key);

  std::size_t damaged_maps = 0;
  std::size_t errors = 0;
  // Starts behind the version word, which the inner loop sets itself; any other value there would
  // only make `open` refuse the map.
  for (std::size_t at = 8; at < good.size(); ++at) {
    // 0x80 and 0x40 hit the bits of a state byte that tell node forms and final nodes apart, 0x01
    // changes counts and addresses slightly, and 0xFF inverts the whole byte.
    for (const std::uint8_t flip : {0x01, 0x40, 0x80, 0xFF}) {
      Bytes bytes = good;
      bytes[at] ^= flip;
      for (const std::uint8_t version : {1, 2}) {
        bytes[0] = version;
        auto map = FstMap::open(common::OwnedBytes(bytes));
        // Length and version are good here, so only a root address that the damage turned into 0
        // is refused.
        if (!map) continue;
        ++damaged_maps;
        // The same map stands in every place. With 13 listed keys and 46 entry keys, the 59
        // lookups run in batches of 16, 16, 16 and 11, so a partly filled batch is covered as
        // well.
        std::vector<const FstMap*> maps(keys.size(), &*map);
        std::vector<std::span<const std::uint8_t>> key_spans;
        for (const std::string& key : keys) {
          key_spans.emplace_back(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        }
        std::vector<common::IoResult<std::optional<std::uint64_t>>> side_by_side(keys.size());
        FstMap::get_in_each(maps, key_spans, side_by_side);
        for (std::size_t k = 0; k < keys.size(); ++k) {
          const std::string expected = describe(get_node_by_node(*map, keys[k]));
          errors += expected.starts_with("error") ? 1 : 0;
          ASSERT_EQ(describe(map->get(keys[k])), expected) << "byte " << at << " ^" << int(flip) << " v" << int(version) << " key " << keys[k];
          ASSERT_EQ(describe(side_by_side[k]), expected) << "byte " << at << " ^" << int(flip) << " v" << int(version) << " key " << keys[k];
        }
      }
    }
  }
  // The damage did reach the walks: many maps opened, and many lookups met corrupt nodes.
  EXPECT_GT(damaged_maps, good.size());
  EXPECT_GT(errors, 100u);
}

TEST(FstMapTest, SideBySideLookupsFindWhatLoneLookupsFind) {
  Entries entries;
  // 7919 shares no factor with 100000, so the 300 numbers all differ and no key repeats. For i =
  // 13, 102947 wraps to "k2947".
  for (int i = 0; i < 300; ++i) entries.emplace_back("k" + std::to_string(i * 7919 % 100000), i);
  std::sort(entries.begin(), entries.end());
  const FstMap map = testing::build_map(entries);
  std::vector<std::string> keys;
  for (int i = 0; i < 20; ++i) keys.push_back("k" + std::to_string(i * 37));
  // Taken from the entries (places 0 to 247), so these twenty are certain to be found; the twenty
  // before them may or may not be.
  for (int i = 0; i < 20; ++i) keys.push_back(entries[i * 13].first);
  std::vector<const FstMap*> maps(keys.size(), &map);
  std::vector<std::span<const std::uint8_t>> key_spans;
  for (const std::string& key : keys) key_spans.emplace_back(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  std::vector<common::IoResult<std::optional<std::uint64_t>>> found(keys.size());
  FstMap::get_in_each(maps, key_spans, found);
  std::size_t present = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // Paired with 0, the smallest value, the key sorts no later than its own entry, so the search
    // lands on that entry whatever its value.
    const auto it = std::lower_bound(entries.begin(), entries.end(), std::make_pair(keys[k], std::uint64_t{0}));
    const bool in = it != entries.end() && it->first == keys[k];
    present += in ? 1 : 0;
    EXPECT_EQ(describe(found[k]), in ? std::to_string(it->second) : "absent") << keys[k];
    EXPECT_EQ(describe(map.get(keys[k])), describe(found[k])) << keys[k];
  }
  EXPECT_GE(present, 20u);
}

}  // namespace
}  // namespace obrinda::fst
