/*
 * Runs an AnswerWarmer with small lambdas as its work and checks that the work is held while a
 * QueryScope lives, that a wake-up cuts a run short and begins another, and that destruction ends
 * a running work. Atomic flags carry progress between the warming thread and the test thread, so
 * the steps are ordered by a flag or by wait_until_warm() and not by sleeping.
 */
#include "src/global_search/internal/answer_warmer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace nolvo::global_search {
namespace {

void wait_for(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

TEST(AnswerWarmer, WaitsWhileARealQueryRuns) {
  AnswerWarmer warmer;
  std::atomic<bool> entered{false}, passed{false}, saw_query{false}, quiet{false};
  {
    // Opened before start(), so the work's first look at interrupted() is sure to find a query
    // running.
    const AnswerWarmer::QueryScope query(warmer);
    warmer.start([&](AnswerWarmer& w) {
      saw_query = w.interrupted();
      entered = true;
      quiet = w.wait_quiet();
      passed = true;
    });
    wait_for(entered);
    EXPECT_TRUE(saw_query);
    EXPECT_FALSE(passed);  // held until the query ends
  }
  warmer.wait_until_warm();
  EXPECT_TRUE(passed);
  EXPECT_TRUE(quiet);
  EXPECT_FALSE(warmer.interrupted());
}

TEST(AnswerWarmer, AWakeUpRunsTheWorkAgainFromTheStart) {
  AnswerWarmer warmer;
  warmer.wake();  // nothing to run yet
  warmer.wait_until_warm();
  std::atomic<int> runs{0};
  std::atomic<bool> first_running{false}, first_told{false};
  warmer.start([&](AnswerWarmer& w) {
    if (++runs == 1) {
      first_running = true;
      while (!w.interrupted()) std::this_thread::yield();
      first_told = !w.wait_quiet();  // the wake-up: return at once
    }
  });
  wait_for(first_running);
  warmer.wake();
  warmer.wait_until_warm();
  EXPECT_TRUE(first_told);
  // Run 1 is cut short and so never counts as done; only the end of run 2 releases
  // wait_until_warm().
  EXPECT_EQ(runs.load(), 2);
}

TEST(AnswerWarmer, EndingStopsARunningWork) {
  std::atomic<bool> running{false}, returned{false};
  auto warmer = std::make_unique<AnswerWarmer>();
  warmer->start([&](AnswerWarmer& w) {
    running = true;
    while (!w.interrupted()) std::this_thread::yield();
    EXPECT_FALSE(w.wait_quiet());
    returned = true;
  });
  wait_for(running);
  warmer.reset();  // joins
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace nolvo::global_search
