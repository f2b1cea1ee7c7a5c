// Builds an FST from keys and values taken from the input and checks that lookups and
// streams give back exactly what went in.

#include <map>
#include <string>

#include "obrinda-common/fuzz/fuzz_support.hpp"
#include "obrinda-fst/builder.hpp"
#include "obrinda-fst/fst_map.hpp"
#include "obrinda-fst/stream.hpp"

using namespace obrinda;
using namespace obrinda::fst;

namespace {

// Walks the expected map in the stream's direction and requires the stream to yield exactly the
// keys within both bounds, with their values.
void check_stream(const FstMap& map, const std::map<std::string, std::uint64_t>& expected,
                  StreamOptions options) {
  // The direction and bounds are copied first because the options are moved into the stream below.
  const bool backward = options.backward;
  const StreamBound lower = options.lower;
  const StreamBound upper = options.upper;
  auto stream = FstStream::open(map, std::move(options));
  FUZZ_CHECK(stream.has_value());
  auto check_next = [&](const std::string& key, std::uint64_t value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(key.data());
    // A key outside the bounds returns before next() is called, so the stream stays in step with
    // the map.
    if (!lower.admits_from_below({p, key.size()}) || !upper.admits_from_above({p, key.size()})) {
      return;
    }
    auto entry = stream->next();
    FUZZ_CHECK(entry.has_value() && entry->has_value());
    FUZZ_CHECK(std::string((*entry)->key.begin(), (*entry)->key.end()) == key);
    FUZZ_CHECK((*entry)->output == value);
  };
  if (backward) {
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
      check_next(it->first, it->second);
    }
  } else {
    for (const auto& [key, value] : expected) check_next(key, value);
  }
  // One more step must succeed yet hold no entry, which catches extra keys at the end.
  auto end = stream->next();
  FUZZ_CHECK(end.has_value() && !end->has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  obrinda::fuzz::FuzzInput in(data, size);
  std::map<std::string, std::uint64_t> expected;
  // The cap of 200 keys bounds the work done for one input.
  while (!in.empty() && expected.size() < 200) {
    // One byte steers both key and value: 0x83 is 131, so the key takes 131 % 6 = 5 bytes, and its
    // set top bit asks for a full u64 value. Short keys make empty, repeated and prefix-sharing
    // ones likely.
    const std::uint8_t head = in.byte();
    const auto key = in.take(head % 6);
    const std::uint64_t value = head & 0x80 ? in.u64() : in.byte();
    // A repeated key keeps its last value, and the map's bytewise order is the ascending order the
    // builder is fed.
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
    // Probes just past a stored key; the longer key may itself be stored, so the map decides the
    // expected answer.
    auto longer = map->get(key + "\x7F");
    FUZZ_CHECK(longer.has_value() && longer->has_value() == expected.contains(key + "\x7F"));
  }

  for (const bool backward : {false, true}) {
    StreamOptions all;
    all.backward = backward;
    check_stream(*map, expected, all);
    if (expected.size() >= 2) {
      StreamOptions bounded;
      bounded.backward = backward;
      const std::string& a = expected.begin()->first;
      const std::string& b = std::next(expected.begin())->first;
      // Leaves out the smallest key but admits the second: with keys a, b and c only b remains. A
      // third key such as b followed by a zero byte would also fall inside.
      bounded.lower = StreamBound::excluded(a);
      bounded.upper = StreamBound::included(b + "\x01");
      check_stream(*map, expected, bounded);
    }
  }
  return 0;
}
