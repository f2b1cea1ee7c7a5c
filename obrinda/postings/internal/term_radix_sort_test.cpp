#include "obrinda/postings/internal/term_radix_sort.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

namespace obrinda::postings {
namespace {

// The full order: (group, key, key2), then a tie-break standing for the rest of the term.
bool full_less(const TermSortKey& a, const TermSortKey& b) {
  return std::tie(a.group, a.key, a.key2, a.common) < std::tie(b.group, b.key, b.key2, b.common);
}

void expect_sorts_like_std_sort(std::vector<TermSortKey> keys, const std::string& what) {
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i].index = static_cast<std::uint32_t>(i);
  std::vector<TermSortKey> expected = keys;
  std::sort(expected.begin(), expected.end(), full_less);
  radix_sort_term_keys(keys, full_less);
  ASSERT_EQ(keys.size(), expected.size()) << what;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(keys[i].index, expected[i].index) << what << " at " << i;
  }
}

TEST(TermRadixSort, OrdersAsAComparisonSortDoes) {
  std::mt19937_64 rng(7);
  auto sized = [&](std::size_t n, auto make) {
    std::vector<TermSortKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = make(i);
    return keys;
  };
  // The tie-break field is unique per key, as a term is within its group.
  for (std::size_t n : {0u, 1u, 2u, 31u, 33u, 1000u, 50'000u}) {
    const std::string size = " n=" + std::to_string(n);
    expect_sorts_like_std_sort(sized(n, [&](std::size_t i) {
      return TermSortKey{rng() % 5, rng(), rng(), static_cast<std::uint32_t>(i), 0};
    }), "random" + size);
    // Paths: one group, the first bytes shared, differing far into the key, many equal keys.
    expect_sorts_like_std_sort(sized(n, [&](std::size_t i) {
      return TermSortKey{3, 0x2F61000000000000ull | ((rng() % 30) << 24) | (rng() % 7), rng() % 3,
                         static_cast<std::uint32_t>(i), 0};
    }), "shared prefix" + size);
    // Keys equal in group and key: only the comparison can order them.
    expect_sorts_like_std_sort(sized(n, [&](std::size_t i) {
      return TermSortKey{9, 42, (n - i) % 4, static_cast<std::uint32_t>(i), 0};
    }), "equal keys" + size);
    // Groups that differ in their top byte only (JSON path ids), keys in every byte position.
    expect_sorts_like_std_sort(sized(n, [&](std::size_t i) {
      return TermSortKey{(rng() % 3) << 56, std::uint64_t{0xFF} << (8 * (rng() % 8)), 0,
                         static_cast<std::uint32_t>(i), 0};
    }), "top bytes" + size);
    // Already sorted and reversed.
    expect_sorts_like_std_sort(sized(n, [&](std::size_t i) {
      return TermSortKey{1, i * 0x0101010101ull, 0, static_cast<std::uint32_t>(i), 0};
    }), "sorted" + size);
    expect_sorts_like_std_sort(sized(n, [&](std::size_t i) {
      return TermSortKey{1, (n - i) * 0x0101010101ull, 0, static_cast<std::uint32_t>(i), 0};
    }), "reversed" + size);
  }
}

}  // namespace
}  // namespace obrinda::postings
