// Builds an FST from keys and values taken from the input and checks that lookups and
// streams give back exactly what went in.

#include <map>
#include <string>
#include <utility>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/fst/builder.hpp"
#include "obrinda/fst/fst_map.hpp"
#include "obrinda/fst/stream.hpp"

using namespace obrinda;
using namespace obrinda::fst;

namespace {

void check_stream(const FstMap& map, const std::map<std::string, std::uint64_t>& expected,
                  StreamOptions options) {
  // Copied out first, because `options` is moved into the stream below while the bounds are still
  // needed to filter the expected keys.
  const bool backward = options.backward;
  const StreamBound lower = options.lower;
  const StreamBound upper = options.upper;
  auto stream = FstStream::open(map, std::move(options));
  FUZZ_CHECK(stream.has_value());
  // Takes the next entry from the stream only for a key inside both bounds. A missing, extra or
  // misplaced entry therefore shows up as a mismatch at the next admitted key, or at the end
  // check.
  auto check_next = [&](const std::string& key, std::uint64_t value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(key.data());
    if (!lower.admits_from_below({p, key.size()}) || !upper.admits_from_above({p, key.size()})) {
      return;
    }
    auto entry = stream->next();
    FUZZ_CHECK(entry.has_value() && entry->has_value());
    FUZZ_CHECK(std::string((*entry)->key.begin(), (*entry)->key.end()) == key);
    FUZZ_CHECK((*entry)->output == value);
  };
  if (backward) {
    // The map keeps its strings in byte order, the order the stream must follow, so a backward
    // stream is checked by walking the map from its end.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
      check_next(it->first, it->second);
    }
  } else {
    for (const auto& [key, value] : expected) check_next(key, value);
  }
  // Without this, entries left over after the last expected key would go unnoticed.
  auto end = stream->next();
  FUZZ_CHECK(end.has_value() && !end->has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  obrinda::fuzz::FuzzInput in(data, size);
  std::map<std::string, std::uint64_t> expected;
  while (!in.empty() && expected.size() < 200) {
    const std::uint8_t head = in.byte();
    // The length uses the whole head byte, top bit included, and is 0 to 5. A head of 0x83 is 131,
    // so it asks for 5 key bytes and, its top bit being set, a 64-bit value.
    const auto key = in.take(head % 6);
    const std::uint64_t value = head & 0x80 ? in.u64() : in.byte();
    // A repeated key keeps its last value, and the map sorts the keys. The builder needs both:
    // each key once, in rising order.
    expected[std::string(key.begin(), key.end())] = value;
  }

  FstBuilder builder = FstBuilder::in_memory();
  for (const auto& [key, value] : expected) FUZZ_CHECK(builder.insert(key, value).has_value());
  if (!expected.empty()) {
    // The smallest key again: repeated or out of order.
    FUZZ_CHECK(!builder.insert(expected.begin()->first, 0).has_value());
  }
  auto map = FstMap::open(common::OwnedBytes(builder.finish_to_vec()));
  FUZZ_CHECK(map.has_value());
  FUZZ_CHECK(map->key_count() == expected.size());
  for (const auto& [key, value] : expected) {
    auto found = map->get(key);
    FUZZ_CHECK(found.has_value() && *found == value);
    // Walks one byte past a key that is present. This is usually a miss, but the input may hold
    // the longer key as well, so the expected map decides.
    auto longer = map->get(key + "\x7F");
    FUZZ_CHECK(longer.has_value() && longer->has_value() == expected.contains(key + "\x7F"));
  }

  for (const bool backward : {false, true}) {
    StreamOptions all;
    all.backward = backward;
    check_stream(*map, expected, all);
    // The bounds are made from the two smallest keys, so there must be two.
    if (expected.size() >= 2) {
      StreamOptions bounded;
      bounded.backward = backward;
      const std::string& a = expected.begin()->first;
      const std::string& b = std::next(expected.begin())->first;
      bounded.lower = StreamBound::excluded(a);
      // The bound lies just above the second key and need not be a key itself. With "a", "b" and
      // "c" the limits are above "a" and up to "b\x01", which leaves only "b".
      bounded.upper = StreamBound::included(b + "\x01");
      check_stream(*map, expected, bounded);
    }
  }
  return 0;
}

// Key sets as the entry point reads them: a head byte (key length = head % 6, a 64-bit value
// when its top bit is set, else one value byte), the key, then the value.
std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto entry = [](std::vector<std::uint8_t>& out, const std::string& key, std::uint64_t value) {
    const bool wide = value > 0xFF;
    out.push_back(static_cast<std::uint8_t>((wide ? 0x80 : 0) | (key.size() % 6)));
    out.insert(out.end(), key.begin(), key.end());
    if (wide) {
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    } else {
      out.push_back(static_cast<std::uint8_t>(value));
    }
  };
  const std::vector<std::vector<std::pair<std::string, std::uint64_t>>> sets = {
      {{"", 1}},
      {{"a", 0}, {"ab", 7}, {"abc", 300}},
      {{"ab", 0}, {"ac", 1}, {"b", 1ull << 40}, {"zz", 0}},
      {{"apple", 5}, {"apply", 6}, {"bapple", 7}, {"\x7F", 9}, {"\xFF\xFF", ~0ull}},
  };
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& set : sets) {
    std::vector<std::uint8_t> seed;
    for (const auto& [key, value] : set) entry(seed, key, value);
    seeds.push_back(std::move(seed));
  }
  std::vector<std::uint8_t> wide;  // a node with many transitions
  // 60 first bytes are more than the 32 after which a node gets its index table. The values end at
  // 59, so each takes a single byte.
  for (int i = 0; i < 60; ++i) entry(wide, std::string(1, static_cast<char>('!' + i)) + "k", i);
  seeds.push_back(std::move(wide));
  return seeds;
}
