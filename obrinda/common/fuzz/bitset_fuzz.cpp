// Opens a read-only bit set from arbitrary bytes and uses it every way the engine does.

#include <algorithm>

#include "obrinda/common/bitset.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"

using namespace obrinda::common;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto set = ReadOnlyBitSet::open(OwnedBytes::copy_of({data, size}));
  if (!set) {
    // open may refuse only a short header or a broken last word. Testing size < 4 first keeps size
    // - 4 from wrapping.
    FUZZ_CHECK(size < 4 || (size - 4) % 8 != 0);
    return 0;
  }

  std::uint64_t count = 0;
  // Signed and wider than the values, so that -1 can stand before a first value of 0.
  std::int64_t previous = -1;
  for (std::uint32_t v : *set) {
    FUZZ_CHECK(v < set->max_value());
    FUZZ_CHECK(static_cast<std::int64_t>(v) > previous);
    FUZZ_CHECK(set->contains(v));
    previous = v;
    ++count;
  }
  FUZZ_CHECK(count == set->len());

  auto self = bitset_intersect_equal_size(*set, *set);
  FUZZ_CHECK(self.has_value() && self->len() == set->len());

  // An in-memory set no larger than the words the data holds (max_value comes from the file).
  std::uint32_t bound = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(set->max_value(), std::uint64_t{set->num_words()} * 64));
  // Without the bound, a 4-byte input claiming max_value 2^32 - 1 would make full() build 2^26
  // words, 512 MiB.
  BitSet alive = BitSet::full(bound);
  alive.intersect_update(*set);
  FUZZ_CHECK(alive.len() == count);
  // Runs one index past the last word, to try the case where no word is left.
  for (std::uint32_t word = 0; word <= alive.words().size(); ++word) {
    auto next = alive.first_non_empty_word(word);
    if (next) FUZZ_CHECK(*next >= word && alive.words()[*next] != 0);
  }

  VecWriter out;
  FUZZ_CHECK(alive.serialize(out).has_value());
  auto reopened = ReadOnlyBitSet::open(OwnedBytes(out.take()));
  FUZZ_CHECK(reopened.has_value() && reopened->len() == count);
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  // 63 and 64 sit at the border of one word; 70 and 130 spill into a second and a third.
  for (std::uint32_t max_value : {0u, 1u, 63u, 64u, 70u, 130u}) {
    BitSet set = BitSet::full(max_value);
    // Dropping every third value leaves words with both set and clear bits.
    for (std::uint32_t v = 0; v < max_value; v += 3) (void)set.remove(v);
    VecWriter out;
    (void)set.serialize(out);
    seeds.push_back(out.take());
  }
  return seeds;
}
