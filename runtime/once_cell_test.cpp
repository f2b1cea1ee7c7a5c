/*
 * Checks that concurrent callers of a OnceCell share one fill, and that a fill that throws leaves
 * the cell usable. The initialisers sleep for 50 ms so that other callers can arrive while the
 * cell is filling. Tasks report through atomics and promises owned by the test body, which waits
 * on them before it checks the cell.
 */
#include "runtime/once_cell.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "runtime/test_wait.hpp"

namespace nolvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

Task<std::string> slow_init(std::atomic<int>* runs) {
  ++*runs;
  co_await sleep_for(50ms);
  co_return "value";
}

Task<void> read_cell(OnceCell<std::string>* cell, std::atomic<int>* runs,
                     std::atomic<const std::string*>* seen, std::atomic<int>* readers) {
  const std::string* value = co_await cell->get_or_init([runs] { return slow_init(runs); });
  const std::string* expected = nullptr;
  // The first reader swaps null for its pointer. For a later one the exchange fails and loads the
  // stored pointer into `expected`: the same address passes, another writes null.
  if (!seen->compare_exchange_strong(expected, value) && expected != value) seen->store(nullptr);
  ++*readers;
}

TEST(OnceCellTest, InitialiserRunsOnceForManyWaiters) {
  Runtime rt({.worker_threads = 2});
  OnceCell<std::string> cell;
  std::atomic<int> runs = 0;
  std::atomic<const std::string*> seen = nullptr;
  std::atomic<int> readers = 0;
  for (int i = 0; i < 50; ++i) rt.spawn(read_cell(&cell, &runs, &seen, &readers));
  ASSERT_TRUE(eventually([&] { return readers == 50; }));
  EXPECT_EQ(runs, 1);
  ASSERT_NE(seen.load(), nullptr);  // all readers got the same value
  EXPECT_EQ(*seen.load(), "value");
  EXPECT_EQ(cell.get(), seen.load());
  EXPECT_FALSE(cell.set("other"));
}

Task<int> failing_init(std::promise<void>* started) {
  started->set_value();
  co_await sleep_for(50ms);
  throw std::runtime_error("cannot read");
}

Task<int> good_init() { co_return 7; }

Task<int> read_int(OnceCell<int>* cell, bool fail, std::promise<void>* started) {
  // `started` may be null when `fail` is false or the cell is already set, since only failing_init
  // uses it.
  const int* value = co_await cell->get_or_init([fail, started] {
    return fail ? failing_init(started) : good_init();
  });
  co_return *value;
}

TEST(OnceCellTest, FailedInitialiserLeavesTheCellEmptyForTheNextCaller) {
  Runtime rt({.worker_threads = 2});
  OnceCell<int> cell;
  std::promise<void> started;
  rt.spawn([](OnceCell<int>* cell, std::promise<void>* started) -> Task<void> {
    try {
      co_await read_int(cell, true, started);
    } catch (const std::runtime_error&) {
    }
  }(&cell, &started));
  // failing_init signals only once the cell is filling, so the next reader cannot fill it first
  // and keep the failure from happening.
  started.get_future().wait();
  // Arrives while the first caller fills the cell, then fills it itself.
  EXPECT_EQ(rt.block_on(read_int(&cell, false, nullptr)), 7);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), 7);
}

TEST(OnceCellTest, FailureReachesTheCallerThatRanTheInitialiser) {
  Runtime rt({.worker_threads = 2});
  OnceCell<int> cell;
  std::promise<void> started;
  EXPECT_THROW(rt.block_on(read_int(&cell, true, &started)), std::runtime_error);
  EXPECT_EQ(cell.get(), nullptr);
  // Succeeds only because the failed fill put the state back to empty.
  EXPECT_TRUE(cell.set(3));
  EXPECT_EQ(rt.block_on(read_int(&cell, true, nullptr)), 3);  // set: init is not called
}

}  // namespace
}  // namespace nolvo::runtime
