#include "runtime/parallel_for.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nolvo::runtime {
namespace {

// How often each index of [0, count) was visited by one loop.
std::vector<int> visits(size_t count) {
  auto seen = std::make_unique<std::atomic<int>[]>(count);
  parallel_for(count, [&](size_t begin, size_t end) {
    EXPECT_LT(begin, end);
    EXPECT_LE(end, count);
    for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1, std::memory_order_relaxed);
  });
  std::vector<int> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = seen[i].load();
  return out;
}

TEST(ParallelFor, EveryIndexOnce) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}, size_t{100'000}}) {
    EXPECT_EQ(visits(count), std::vector<int>(count, 1)) << count;
  }
}

// Loops started on several threads at once each wait only for their own ranges and all end.
TEST(ParallelFor, LoopsFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr size_t kCount = 20'000;
  std::atomic<int> whole{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      if (visits(kCount) == std::vector<int>(kCount, 1)) whole.fetch_add(1);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(whole.load(), kThreads);
}

// A loop run from inside another loop's body ends too: the caller works its own ranges.
TEST(ParallelFor, NestedLoops) {
  std::atomic<size_t> total{0};
  parallel_for(8, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      parallel_for(100, [&](size_t b, size_t e) { total.fetch_add(e - b); });
    }
  });
  EXPECT_EQ(total.load(), 800u);
}

}  // namespace
}  // namespace nolvo::runtime
