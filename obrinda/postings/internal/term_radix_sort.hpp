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

namespace obrinda::postings {

struct TermSortKey {
  std::uint64_t group = 0;  // field and JSON path id
  std::uint64_t key = 0;    // the term's 8 bytes after its group's shared prefix, big-endian
  std::uint64_t key2 = 0;   // the 8 bytes after those
  std::uint32_t common = 0;  // the group's shared prefix length
  std::uint32_t index = 0;   // the entry's position
};

namespace radix_detail {

inline constexpr std::size_t kSmallBucket = 32;
// Splits below which a bucket is no longer deepened (each split is a stack frame of 4 KiB).
inline constexpr unsigned kMaxDeepenLevel = 40;

// Byte `pos` (0..15) of (group, key), most significant first.
inline std::uint8_t digit(const TermSortKey& k, unsigned pos) {
  const std::uint64_t word = pos < 8 ? k.group : k.key;
  return static_cast<std::uint8_t>(word >> (56 - 8 * (pos % 8)));
}

// Sorts the n keys of one bucket into `a`. They are held at `tmp` when `in_tmp`, else at `a`;
// each split moves them to the other array, so nothing is copied back level by level. A large
// bucket of keys equal in group and key is first offered to `deepen`, which may load later
// bytes of the terms into the keys (true) so the radix goes on with those; `level` counts the
// splits above. Buckets are finished left to right: `done(a + n)` is called once the n keys are
// in place, so every key before that point is in its final place.
template <class Less, class Deepen, class Done>
void sort_bucket(TermSortKey* a, TermSortKey* tmp, std::size_t n, bool in_tmp, Less& less, Deepen& deepen,
                 Done& done, unsigned level = 0) {
  TermSortKey* src = in_tmp ? tmp : a;
  auto finish = [&] {
    std::sort(src, src + n, less);
    if (in_tmp) std::copy(src, src + n, a);
    done(a + n);
  };
  if (n <= kSmallBucket) return finish();
  // The first byte where the keys differ; none: the comparison decides, unless deepened.
  unsigned pos;
  for (;;) {
    std::uint64_t group_diff = 0;
    std::uint64_t key_diff = 0;
    for (std::size_t i = 1; i < n; ++i) {
      group_diff |= src[i].group ^ src[0].group;
      key_diff |= src[i].key ^ src[0].key;
    }
    if (group_diff != 0) {
      pos = static_cast<unsigned>(std::countl_zero(group_diff)) / 8;
      break;
    }
    if (key_diff != 0) {
      pos = 8 + static_cast<unsigned>(std::countl_zero(key_diff)) / 8;
      break;
    }
    if (level >= kMaxDeepenLevel || !deepen(src, n)) return finish();
  }
  std::size_t count[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++count[digit(src[i], pos)];
  std::size_t next[256];
  std::size_t sum = 0;
  for (unsigned d = 0; d < 256; ++d) {
    next[d] = sum;
    sum += count[d];
  }
  TermSortKey* dst = in_tmp ? a : tmp;
  for (std::size_t i = 0; i < n; ++i) dst[next[digit(src[i], pos)]++] = src[i];
  std::size_t begin = 0;
  for (unsigned d = 0; d < 256; ++d) {
    if (count[d] > 0) sort_bucket(a + begin, tmp + begin, count[d], !in_tmp, less, deepen, done, level + 1);
    begin += count[d];
  }
}

}  // namespace radix_detail

// Sorts `keys` into the order of `less`, which must be a strict total order that orders by
// group, then key, before anything else.
template <class Less>
void radix_sort_term_keys(std::span<TermSortKey> keys, Less less) {
  std::vector<TermSortKey> tmp(keys.size());
  auto never = [](TermSortKey*, std::size_t) { return false; };
  auto ignore = [](const TermSortKey*) {};
  radix_detail::sort_bucket(keys.data(), tmp.data(), keys.size(), false, less, never, ignore);
}

// radix_sort_term_keys where `deepen(keys, n)` may replace the key words of n keys equal in
// group, key and key2... by later bytes of their terms and answer true; `less` must then order
// keys of one bucket by those bytes first. `sorted(count)` is called as the sort goes, with
// counts that only grow, the last one keys.size(): the first `count` keys are in their final
// places and stay there (the sort touches only keys after them from then on).
template <class Less, class Deepen, class Sorted>
void radix_sort_term_keys(std::span<TermSortKey> keys, Less less, Deepen deepen, Sorted sorted) {
  std::vector<TermSortKey> tmp(keys.size());
  TermSortKey* const first = keys.data();
  auto done = [&](const TermSortKey* end) { sorted(static_cast<std::size_t>(end - first)); };
  radix_detail::sort_bucket(keys.data(), tmp.data(), keys.size(), false, less, deepen, done);
}

}  // namespace obrinda::postings
