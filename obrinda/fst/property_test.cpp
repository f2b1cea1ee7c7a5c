// Random key sets checked against std::map: lookups, full streams and bounded streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "obrinda/fst/builder.hpp"
#include "obrinda/fst/fst_map.hpp"
#include "obrinda/fst/stream.hpp"
#include "obrinda/fst/test_util.hpp"

namespace obrinda::fst {
namespace {

using testing::Entries;
using Reference = std::map<std::string, std::uint64_t>;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Walks the stream and the reference entries within the same bounds side by side.
void expect_stream_matches(const FstMap& map, const Reference& ref, StreamOptions options) {
  auto it = ref.begin();
  // Starts at the first reference key the lower bound admits: for ab over a, ab, b an included
  // bound starts at ab, an excluded one at b.
  if (options.lower.kind != StreamBound::Kind::kUnbounded) {
    const std::string key(options.lower.key.begin(), options.lower.key.end());
    it = options.lower.kind == StreamBound::Kind::kIncluded ? ref.lower_bound(key)
                                                            : ref.upper_bound(key);
  }
  std::vector<Reference::const_iterator> expected;
  // Keys only increase from here, so the first one above the upper bound ends the range.
  for (; it != ref.end() && options.upper.admits_from_above(as_bytes(it->first)); ++it) {
    expected.push_back(it);
  }
  if (options.backward) std::reverse(expected.begin(), expected.end());

  // Read before the options are moved into the stream.
  const bool backward = options.backward;
  auto stream = FstStream::open(map, std::move(options));
  ASSERT_TRUE(stream.has_value());
  for (const auto& it : expected) {
    auto entry = stream->next();
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(entry->has_value()) << "missing " << it->first << " backward " << backward;
    ASSERT_TRUE(std::ranges::equal((*entry)->key, as_bytes(it->first)))
        << "expected " << it->first << " backward " << backward;
    ASSERT_EQ((*entry)->output, it->second) << it->first;
  }
  // One more call must report the end; a stream that runs past its bounds fails here.
  auto end = stream->next();
  ASSERT_TRUE(end.has_value());
  ASSERT_FALSE(end->has_value()) << "extra keys after " << expected.size();
}

StreamBound random_bound(std::mt19937_64& rng, const std::string& key) {
  switch (rng() % 3) {
    case 0:
      return StreamBound::unbounded();
    case 1:
      return StreamBound::included(key);
    default:
      return StreamBound::excluded(key);
  }
}

// Lengths run from 0 to max_len inclusive, so the empty key is drawn too.
std::string random_key(std::mt19937_64& rng, std::string_view alphabet, std::size_t max_len) {
  std::string key(rng() % (max_len + 1), ' ');
  for (char& ch : key) ch = alphabet[rng() % alphabet.size()];
  return key;
}

// Builds a map from the reference and tries every key, 1000 random probes, both full directions
// and then random ranges. An ASSERT failing inside expect_stream_matches() leaves only that call,
// so the remaining streams still run.
void check_against(const Reference& ref, std::mt19937_64& rng, std::string_view alphabet,
                   std::size_t max_len, int bounded_streams) {
  FstBuilder builder = FstBuilder::in_memory();
  for (const auto& [key, value] : ref) ASSERT_TRUE(builder.insert(key, value).has_value());
  const FstMap map = testing::open_map(builder.finish_to_vec());
  ASSERT_EQ(map.key_count(), ref.size());

  for (const auto& [key, value] : ref) {
    auto found = map.get(key);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(*found, std::optional<std::uint64_t>(value)) << key;
  }
  for (int i = 0; i < 1000; ++i) {
    // May be one byte longer than the longest key allowed, and such a probe is sure to be absent.
    const std::string probe = random_key(rng, alphabet, max_len + 1);
    auto found = map.get(probe);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->has_value(), ref.contains(probe)) << probe;
  }

  std::vector<std::string> all;
  for (const auto& entry : ref) all.push_back(entry.first);
  expect_stream_matches(map, ref, StreamOptions{});
  StreamOptions backward;
  backward.backward = true;
  expect_stream_matches(map, ref, backward);

  for (int i = 0; i < bounded_streams; ++i) {
    // Bounds from existing keys half of the time, from random keys otherwise.
    auto pick = [&] {
      // The emptiness test keeps an empty set from taking a remainder by zero.
      if (rng() % 2 == 0 && !all.empty()) return all[rng() % all.size()];
      return random_key(rng, alphabet, max_len);
    };
    std::string a = pick();
    std::string b = pick();
    // Keeps the lower key at or below the upper one. Equal keys are possible: two included bounds
    // then admit at most that key, and if both sides are bounded an excluded one admits nothing.
    if (b < a) std::swap(a, b);
    StreamOptions options;
    options.lower = random_bound(rng, a);
    options.upper = random_bound(rng, b);
    options.backward = rng() % 2 == 0;
    SCOPED_TRACE("lower " + a + " upper " + b);
    expect_stream_matches(map, ref, std::move(options));
  }
}

TEST(FstPropertyTest, HundredThousandKeysWithIncreasingValues) {
  std::mt19937_64 rng(20261217);
  // The bytes above 0x7F check that keys are ordered as unsigned bytes, the order std::string
  // compares by as well.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789._-/ \x01\xC3\xA9\xFF";
  // Drops repeated draws, so the loop below runs until there are 100000 distinct keys, already
  // sorted.
  std::set<std::string> keys;
  while (keys.size() < 100000) keys.insert(random_key(rng, alphabet, 16));
  Reference ref;
  // Never decreases, and 100000 steps below 2^40 stay under 2^57, so it cannot wrap.
  std::uint64_t value = 0;
  for (const std::string& key : keys) {
    // Mostly small steps, now and then a jump so that outputs need wide packings.
    value += rng() % 16 == 0 ? rng() % (1ULL << 40) : 1 + rng() % 3;
    ref.emplace(key, value);
  }
  check_against(ref, rng, alphabet, 16, 16);
}

// Three letters and at most five of them give 364 possible keys, so prefixes are shared often.
TEST(FstPropertyTest, SmallSetsWithArbitraryValues) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    Reference ref;
    // The set may end up smaller than n, as a repeated key overwrites its value, and n = 0 gives
    // the empty map.
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t value = rng() % 4 == 0 ? rng() : rng() % 100;
      ref[random_key(rng, "abc", 5)] = value;
    }
    check_against(ref, rng, "abc", 5, 20);
    // A fatal failure ends only the function it occurs in, so the rounds are stopped here.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace obrinda::fst
