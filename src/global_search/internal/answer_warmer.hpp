#pragma once
// Answers computed ahead of the person. A one- or two-letter text is the dearest query there is
// (tens of thousands of fuzzy candidates, each store block read the first time), and it is what
// every search begins with. Once an index is live, one background thread at the lowest priority
// asks those texts itself, so their answers are kept (answer_cache.hpp, exact: keyed by the
// searcher and the index files) and the documents' facts read (candidate_facts.hpp) before
// the first keystroke.
//
// Real queries come first: while one runs the warming work is told to stop (interrupted()) and
// waits (wait_quiet()) until none runs. The work itself is given by the caller (query.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "base/mutex.hpp"

namespace nolvo::global_search {

class AnswerWarmer {
 public:
  // Runs once per wake-up, on the warming thread; returns when done or interrupted for good
  // (wait_quiet() false).
  using Work = std::function<void(AnswerWarmer&)>;

  AnswerWarmer() = default;
  // Stops the work and joins the thread.
  ~AnswerWarmer();
  AnswerWarmer(const AnswerWarmer&) = delete;
  AnswerWarmer& operator=(const AnswerWarmer&) = delete;

  // Sets the work (the first call starts the thread) and runs it from the start.
  void start(Work work);
  // The index changed: the work runs again from the start (nothing before start()).
  void wake();

  // Marks one real query for its lifetime.
  class QueryScope {
   public:
    explicit QueryScope(AnswerWarmer& warmer);
    ~QueryScope();
    QueryScope(const QueryScope&) = delete;
    QueryScope& operator=(const QueryScope&) = delete;

   private:
    AnswerWarmer& warmer_;
  };

  // For the work: a real query runs, a wake-up asks for a fresh start, or the warmer stops.
  bool interrupted() const;
  // For the work: waits until no real query runs; false when a wake-up or the end asks the work
  // to return.
  bool wait_quiet();
  // Blocks until the work has run to its end since every start() and wake() made before this
  // call (for tests and benchmarks that wait for the warming); returns at once before start().
  void wait_until_warm();

 private:
  void loop();

  std::atomic<int> real_queries_{0};
  std::atomic<bool> restart_{false};
  std::atomic<bool> stopping_{false};
  mutable Mutex mutex_;
  CondVar changed_;
  Work work_ NOLVO_GUARDED_BY(mutex_);
  uint64_t wanted_ NOLVO_GUARDED_BY(mutex_) = 0;   // wake-ups asked
  uint64_t started_ NOLVO_GUARDED_BY(mutex_) = 0;  // wanted_ when the running or last run began
  uint64_t done_ NOLVO_GUARDED_BY(mutex_) = 0;     // started_ of the last run that ran to its end
  std::thread thread_;                              // started by the first start()
};

}  // namespace nolvo::global_search
