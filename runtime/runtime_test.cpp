#include "runtime/runtime.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/run_blocking.hpp"
#include "runtime/test_wait.hpp"

namespace nolvo::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Answers in the order the tasks give them.
struct Answers {
  std::mutex mutex;  // guards order
  std::vector<int> order;

  void add(int id) {
    std::lock_guard lock(mutex);
    order.push_back(id);
  }
  std::vector<int> taken() {
    std::lock_guard lock(mutex);
    return order;
  }
};

Task<void> answer_after_job(Answers* answers, int id, std::shared_future<void> gate,
                            std::promise<void>* answered) {
  Result<int> value = co_await run_blocking([&] {
    gate.wait_for(10s);
    return id;
  });
  answers->add(*value);
  if (answered != nullptr) answered->set_value();
}

TEST(RuntimeTest, TasksAnswerInTheOrderTheyEndNotTheOrderTheyStart) {
  Runtime rt({.worker_threads = 2});
  Answers answers;
  std::promise<void> second_answered;
  std::promise<void> open;
  // The first task's job waits until the second task has answered.
  rt.spawn(answer_after_job(&answers, 1, second_answered.get_future().share(), nullptr));
  rt.spawn(answer_after_job(&answers, 2, open.get_future().share(), &second_answered));
  open.set_value();
  ASSERT_TRUE(eventually([&] { return answers.taken().size() == 2; }));
  EXPECT_EQ(answers.taken(), (std::vector<int>{2, 1}));
}

constexpr int kManyTasks = 200;

Task<void> count_once(int id, std::array<std::atomic<int>, kManyTasks>* counts,
                      std::atomic<int>* total) {
  co_await sleep_for(std::chrono::milliseconds(id % 4));
  Result<int> value = co_await run_blocking([id] {
    std::this_thread::sleep_for(std::chrono::milliseconds(id % 3));
    return id;
  });
  ++(*counts)[*value];
  ++*total;
}

TEST(RuntimeTest, ManyConcurrentTasksEachCompleteExactlyOnce) {
  Runtime rt({.worker_threads = 2});
  std::array<std::atomic<int>, kManyTasks> counts{};
  std::atomic<int> total = 0;
  for (int id = 0; id < kManyTasks; ++id) rt.spawn(count_once(id, &counts, &total));
  ASSERT_TRUE(eventually([&] { return total == kManyTasks; }, 20s));
  std::this_thread::sleep_for(20ms);  // room for a stray second completion
  EXPECT_EQ(total, kManyTasks);
  for (int id = 0; id < kManyTasks; ++id) EXPECT_EQ(counts[id], 1) << "task " << id;
}

Task<void> hold_pool_thread(std::shared_future<void> release, std::atomic<int>* started,
                            std::atomic<int>* ended) {
  co_await run_blocking([&] {
    ++*started;
    release.wait_for(10s);
  });
  ++*ended;
}

Task<int> quick_task() {
  co_await sleep_for(1ms);
  co_return 7;
}

Task<int> quick_blocking_task() {
  Result<int> value = co_await run_blocking([] { return 8; });
  co_return *value;
}

TEST(RuntimeTest, QuickTaskIsNotHeldUpByBlockedJobs) {
  Runtime rt({.worker_threads = 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 16; ++i) rt.spawn(hold_pool_thread(released, &started, &ended));
  ASSERT_TRUE(eventually([&] { return started == 16; }));

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(rt.block_on(quick_task()), 7);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 50ms);
  EXPECT_EQ(rt.block_on(quick_blocking_task()), 8);  // the pool grows past the stuck jobs
  EXPECT_EQ(ended, 0);

  release.set_value();
  EXPECT_TRUE(eventually([&] { return ended == 16; }));
}

Task<int> on_which_runtime(Runtime** seen) {
  *seen = Runtime::current();
  co_return 1;
}

TEST(RuntimeTest, TasksRunOnTheWorkersOfTheirRuntime) {
  Runtime rt({.worker_threads = 3});
  EXPECT_EQ(rt.worker_count(), 3u);
  Runtime* seen = nullptr;
  EXPECT_EQ(rt.block_on(on_which_runtime(&seen)), 1);
  EXPECT_EQ(seen, &rt);
  EXPECT_EQ(Runtime::current(), nullptr);
}

// The first worker starts the others: every worker must end up running, each able to hold a
// handler while the rest run theirs.
TEST(RuntimeTest, EveryWorkerRunsAHandlerAtOnce) {
  constexpr int kWorkers = 4;
  Runtime rt({.worker_threads = kWorkers});
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool all_met = true;
  for (int i = 0; i < kWorkers; ++i) {
    asio::post(rt.executor(), [&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      if (!changed.wait_for(lock, 10s, [&] { return running == kWorkers; })) all_met = false;
    });
  }
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return running == kWorkers; }));
  EXPECT_TRUE(all_met);
}

TEST(RuntimeTest, DefaultRuntimeHasAtLeastTwoWorkers) {
  EXPECT_GE(runtime().worker_count(), 2u);
  EXPECT_EQ(&runtime(), &runtime());
}

Task<void> throw_after_sleep() {
  co_await sleep_for(1ms);
  throw std::runtime_error("task failure");
}

Task<void> set_flag(std::promise<void>* flag) {
  flag->set_value();
  co_return;
}

TEST(RuntimeTest, DetachedTaskOnTheProcessRuntimeRunsAndAFailingOneHarmsNothing) {
  std::promise<void> ran;
  spawn_detached(throw_after_sleep());
  spawn_detached(set_flag(&ran));
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_THROW(runtime().block_on(throw_after_sleep()), std::runtime_error);
  EXPECT_EQ(runtime().block_on(quick_task()), 7);
}

}  // namespace
}  // namespace nolvo::runtime
