/*
 * Exercises whole runtimes from outside: the order and number of task completions, progress beside
 * blocked jobs, the late start of workers and lanes, and exceptions that leave a task. Most tests
 * build a Runtime of their own, start coroutines that report through atomics or promises, and wait
 * for them with a future or eventually. Thread counts come from /proc/self/task, so those tests
 * rely on Linux and on the names the threads give themselves.
 */
#include "runtime/runtime.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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
  // The job may capture by reference because gate and id live in this coroutine's frame, which
  // stays in place while the task is suspended.
  Result<int> value = co_await run_blocking([&] {
    gate.wait_for(10s);
    return id;
  });
  // The id is recorded before the promise is set, because setting it lets the other task's job go
  // on, and that task could otherwise record its id first.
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
  // Opening this gate ends job 2; task 2 records 2 and opens the gate of job 1, and task 1 then
  // records 1, which gives {2, 1}.
  open.set_value();
  ASSERT_TRUE(eventually([&] { return answers.taken().size() == 2; }));
  EXPECT_EQ(answers.taken(), (std::vector<int>{2, 1}));
}

constexpr int kManyTasks = 200;

Task<void> count_once(int id, std::array<std::atomic<int>, kManyTasks>* counts,
                      std::atomic<int>* total) {
  // The two remainders spread the finishing times: id 7 sleeps 7 % 4 = 3 ms here and 7 % 3 = 1 ms
  // in its job.
  co_await sleep_for(std::chrono::milliseconds(id % 4));
  Result<int> value = co_await run_blocking([id] {
    std::this_thread::sleep_for(std::chrono::milliseconds(id % 3));
    return id;
  });
  // The slot is chosen by the job's value, not by id, so a result delivered to the wrong task
  // would leave one slot at 0 and another at 2.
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
  // Sixteen jobs running at once on a runtime with two workers shows that a waiting task holds no
  // worker.
  ASSERT_TRUE(eventually([&] { return started == 16; }));

  // Answered while every job still holds its pool thread: none of them has ended meanwhile.
  EXPECT_EQ(rt.block_on(quick_task()), 7);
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
      // Each handler keeps its worker here until all four have arrived. With only three workers
      // running, the fourth handler could not start, the waits would time out and all_met would
      // turn false.
      if (!changed.wait_for(lock, 10s, [&] { return running == kWorkers; })) all_met = false;
    });
  }
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return running == kWorkers; }));
  EXPECT_TRUE(all_met);
}

// Threads of this process named `name`.
size_t threads_named(std::string_view name) {
  size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread can end between the listing and this read; its name then cannot be read and it is
    // not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

struct LaneVisit {
  std::thread::id first, after_job, after_sleep;
  Runtime* runtime = nullptr;
};

Task<void> visit_lane(LaneVisit* visit, std::promise<void>* done) {
  visit->first = std::this_thread::get_id();
  visit->runtime = Runtime::current();
  (void)co_await run_blocking([] { return 1; });
  visit->after_job = std::this_thread::get_id();
  co_await sleep_for(1ms);
  visit->after_sleep = std::this_thread::get_id();
  done->set_value();
}

TEST(RuntimeTest, LanesStartOnFirstUseAndKeepATaskOnOneThread) {
  // Declared outside the runtime's scope because the parked task keeps a pointer to it until the
  // runtime destroys that task.
  std::promise<void> parked_forever;
  {
    Runtime rt({.worker_threads = 2});
    EXPECT_EQ(threads_named("runtime-lane"), 0u);  // nothing asked for them yet

    // With two workers there are two lanes, and 2 % 2 = 0 picks the first one again.
    EXPECT_TRUE(rt.lane(0) == rt.lane(2));
    EXPECT_FALSE(rt.lane(0) == rt.lane(1));
    EXPECT_TRUE(eventually([] { return threads_named("runtime-lane") == 2; }));

    LaneVisit visits[2];
    std::promise<void> done[2];
    for (size_t i = 0; i < 2; ++i) asio::co_spawn(rt.lane(i), visit_lane(&visits[i], &done[i]), [](std::exception_ptr) {});
    for (auto& d : done) ASSERT_EQ(d.get_future().wait_for(5s), std::future_status::ready);
    for (const LaneVisit& v : visits) {
      EXPECT_EQ(v.runtime, &rt);
      EXPECT_EQ(v.after_job, v.first);  // the blocking pool's wake-up comes back to the lane
      EXPECT_EQ(v.after_sleep, v.first);
    }
    EXPECT_NE(visits[0].first, visits[1].first);

    // A task still waiting on a lane does not hold up the runtime's end.
    auto wait_long = [](std::promise<void>* never) -> Task<void> {
      co_await sleep_for(1h);
      never->set_value();
    };
    asio::co_spawn(rt.lane(0), wait_long(&parked_forever), [](std::exception_ptr) {});
  }
  EXPECT_EQ(threads_named("runtime-lane"), 0u);
}

// A runtime starts with one worker. A second task starts the others, and so does asking for the
// executor: from the caller, so a first task that holds its worker does not hold them up.
TEST(RuntimeTest, WorkersAfterTheFirstStartWhenMoreWorkMayCome) {
  // The process-wide runtime is never destroyed, so its workers may already be running; the counts
  // below are relative to this one.
  const size_t before = threads_named("runtime-worker");
  for (bool by_executor : {false, true}) {
    SCOPED_TRACE(by_executor ? "executor" : "second task");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
      Runtime rt({.worker_threads = 4});
      std::promise<void> holding;
      // The lambda object is gone after this statement while the coroutine runs later, so it
      // captures nothing and takes what it needs as parameters, which are kept in the coroutine's
      // frame.
      rt.spawn([](std::promise<void>* held, std::shared_future<void> until) -> Task<void> {
        held->set_value();
        until.wait();  // holds its worker, as a task stuck in a system call would
        co_return;
      }(&holding, released));
      holding.get_future().wait();
      // Leaves time for extra workers to show up, so that the count below would catch a first
      // spawn that started them.
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(threads_named("runtime-worker"), before + 1);

      std::promise<void> ran;
      if (by_executor) {
        asio::post(rt.executor(), [&] { ran.set_value(); });
      } else {
        // This is the second spawn: the counter of spawned tasks already stands at 1, so spawn()
        // calls grow().
        rt.spawn([](std::promise<void>* done) -> Task<void> {
          done->set_value();
          co_return;
        }(&ran));
      }
      // The first worker is still held, so only a newly started one can have run this.
      EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
      EXPECT_TRUE(eventually([&] { return threads_named("runtime-worker") == before + 4; }));
      // The held task waits without a limit and ~Runtime joins its worker, so the gate has to open
      // before the scope closes.
      release.set_value();
    }
    EXPECT_TRUE(eventually([&] { return threads_named("runtime-worker") == before; }));
  }
}

// A runtime that never grew ends without waiting for workers that never started.
TEST(RuntimeTest, ARuntimeWithOneTaskEndsWithItsOneWorker) {
  const size_t before = threads_named("runtime-worker");
  {
    Runtime rt({.worker_threads = 4});
    // block_on spawns a single task, which finds the counter at 0 and leaves the other three
    // workers unstarted.
    EXPECT_EQ(rt.block_on([]() -> Task<int> { co_return 7; }()), 7);
    EXPECT_EQ(threads_named("runtime-worker"), before + 1);
  }
  EXPECT_EQ(threads_named("runtime-worker"), before);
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
  // Nobody awaits this task, so its exception ends in the completion handler of spawn(), which
  // logs it.
  spawn_detached(throw_after_sleep());
  spawn_detached(set_flag(&ran));
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  // Here the exception is stored in the promise of block_on instead and rethrown to the caller.
  EXPECT_THROW(runtime().block_on(throw_after_sleep()), std::runtime_error);
  EXPECT_EQ(runtime().block_on(quick_task()), 7);
}

}  // namespace
}  // namespace nolvo::runtime
