#pragma once
// A growing pool of threads for blocking work (file system, processes, clipboard). A job that
// finds no idle thread starts a new one, up to a limit; a thread left idle for a while ends.
// Jobs beyond the limit wait in a queue, in submission order. A thread that has just finished a
// job polls briefly for the next one before it sleeps.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace nolvo::runtime {

struct BlockingPoolOptions {
  size_t max_threads = 512;                        // at least 1; further jobs wait
  std::chrono::milliseconds idle_timeout{10'000};  // an idle thread ends after this long
  // A thread that runs out of jobs first polls for a new one this long before it sleeps, so
  // that a job submitted soon after finds it awake (no wake-up, no thread switch). At most
  // `max_spinning` threads poll at once; a zero `spin` turns polling off.
  std::chrono::microseconds spin{0};
  size_t max_spinning = 2;
  std::string thread_name = "runtime-blocking";
  // Names each thread "{thread_name}-{n}", n the lowest number no other live thread has (a
  // fixed pool's threads read as "dir-size-0", "dir-size-1").
  bool numbered_threads = false;
  // Nice levels the threads lower themselves by, so their work yields to other threads.
  int lower_priority = 0;
};

class BlockingPool {
 public:
  // A unit of blocking work. It is called exactly once: with `true` on a pool thread, or with
  // `false` (on the thread that submits or shuts down) when the pool shut down before the job
  // started. An exception that escapes it is logged and dropped.
  using Job = std::move_only_function<void(bool run)>;

  explicit BlockingPool(BlockingPoolOptions options = {});
  // shutdown().
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job`, starting a thread for it when no thread is idle and the limit allows.
  void submit(Job job);

  // Refuses new jobs, calls the queued ones with `false` and waits until every running job has
  // returned and every thread has ended. Idempotent.
  void shutdown();

  size_t thread_count() const;  // threads alive, busy or idle
  size_t idle_count() const;    // threads waiting for work

 private:
  struct State;
  static void work(std::shared_ptr<State> state, size_t number);

  std::shared_ptr<State> state_;  // shared with the threads, which may end after the pool
};

}  // namespace nolvo::runtime
