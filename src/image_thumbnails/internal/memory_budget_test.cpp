/*
 * Checks the budget's queue with real threads that block in acquire. Each test first takes a lease
 * that leaves too little room, waits until waiting() shows the takers queued, then releases leases
 * and compares in_use() with the expected sum. Joining a taker is what proves that it was served.
 */
#include "src/image_thumbnails/internal/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace nolvo::image_thumbnails {
namespace {

// Polls `condition` for up to ten seconds.
template <class Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    // One last look, in case the condition came true during the final sleep.
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(MemoryBudget, TakersWaitForRoomInArrivalOrder) {
  MemoryBudget budget(100);
  // Held in an optional so that reset() gives the share back at a chosen moment.
  std::optional<MemoryBudget::Lease> first(budget.acquire(60));
  std::vector<std::optional<MemoryBudget::Lease>> leases(3);
  std::vector<std::thread> takers;
  // 50 does not fit beside 60; 10 would, but it came later and waits its turn.
  const uint64_t shares[] = {50, 10, 41};
  for (int i = 0; i < 3; ++i) {
    takers.emplace_back([&, i] { leases[i].emplace(budget.acquire(shares[i])); });
    // Each taker must hold its ticket before the next thread starts, or the arrival order would be
    // left to the scheduler.
    ASSERT_TRUE(eventually([&] { return budget.waiting() == uint64_t(i) + 1; }));
  }
  EXPECT_EQ(budget.in_use(), 60u);
  first.reset();
  // 50 and 10 fit now; 41 does not fit beside them.
  takers[0].join();
  takers[1].join();
  EXPECT_EQ(budget.in_use(), 60u);
  EXPECT_EQ(budget.waiting(), 1u);
  // Leaves 10 out, so 41 fits and the sum becomes 51.
  leases[0].reset();
  takers[2].join();
  EXPECT_EQ(budget.in_use(), 51u);
  leases[1].reset();
  leases[2].reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, AShareAboveTheTotalIsTheWholeBudgetAlone) {
  MemoryBudget budget(100);
  std::optional<MemoryBudget::Lease> small(budget.acquire(1));
  std::atomic<bool> granted = false;
  std::thread huge([&] {
    // Capped to 100, which cannot fit beside the 1 already out. The lease ends with the lambda, so
    // the budget is empty after the join.
    MemoryBudget::Lease lease = budget.acquire(1'000'000);
    EXPECT_EQ(lease.bytes(), 100u);
    EXPECT_EQ(budget.in_use(), 100u);
    granted = true;
  });
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
  EXPECT_FALSE(granted);
  small.reset();
  huge.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace nolvo::image_thumbnails
