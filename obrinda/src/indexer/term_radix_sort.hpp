#pragma once
// The sort of a segment's terms when it is written: keys of (group, two 8-byte words of the
// term) put in order by an MSD radix sort on the group and the first word, byte by byte, with
// small buckets and keys equal on both left to a comparison sort.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace obrinda::indexer {

struct TermSortKey {
  std::uint64_t group = 0;  // field and JSON path id
  std::uint64_t key = 0;    // the term's 8 bytes after its group's shared prefix, big-endian
  std::uint64_t key2 = 0;   // the 8 bytes after those
  std::uint32_t common = 0;  // the group's shared prefix length
  std::uint32_t index = 0;   // the entry's position
};

namespace radix_detail {

inline constexpr std::size_t kSmallBucket = 32;

// Byte `pos` (0..15) of (group, key), most significant first.
inline std::uint8_t digit(const TermSortKey& k, unsigned pos) {
  const std::uint64_t word = pos < 8 ? k.group : k.key;
  return static_cast<std::uint8_t>(word >> (56 - 8 * (pos % 8)));
}

template <class Less>
void sort_bucket(TermSortKey* a, TermSortKey* tmp, std::size_t n, Less& less) {
  if (n <= kSmallBucket) {
    std::sort(a, a + n, less);
    return;
  }
  // The first byte where the keys differ; none: the comparison decides.
  std::uint64_t group_diff = 0;
  std::uint64_t key_diff = 0;
  for (std::size_t i = 1; i < n; ++i) {
    group_diff |= a[i].group ^ a[0].group;
    key_diff |= a[i].key ^ a[0].key;
  }
  unsigned pos;
  if (group_diff != 0) {
    pos = static_cast<unsigned>(std::countl_zero(group_diff)) / 8;
  } else if (key_diff != 0) {
    pos = 8 + static_cast<unsigned>(std::countl_zero(key_diff)) / 8;
  } else {
    std::sort(a, a + n, less);
    return;
  }
  std::size_t count[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++count[digit(a[i], pos)];
  std::size_t next[256];
  std::size_t sum = 0;
  for (unsigned d = 0; d < 256; ++d) {
    next[d] = sum;
    sum += count[d];
  }
  for (std::size_t i = 0; i < n; ++i) tmp[next[digit(a[i], pos)]++] = a[i];
  std::copy(tmp, tmp + n, a);
  std::size_t begin = 0;
  for (unsigned d = 0; d < 256; ++d) {
    if (count[d] > 1) sort_bucket(a + begin, tmp + begin, count[d], less);
    begin += count[d];
  }
}

}  // namespace radix_detail

// Sorts `keys` into the order of `less`, which must be a strict total order that orders by
// group, then key, before anything else.
template <class Less>
void radix_sort_term_keys(std::span<TermSortKey> keys, Less less) {
  std::vector<TermSortKey> tmp(keys.size());
  radix_detail::sort_bucket(keys.data(), tmp.data(), keys.size(), less);
}

}  // namespace obrinda::indexer
