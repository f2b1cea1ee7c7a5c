#include "src/global_search/internal/answer_warmer.hpp"

#include <exception>

#include "base/log.hpp"
#include "platform/thread.hpp"

namespace nolvo::global_search {

AnswerWarmer::~AnswerWarmer() {
  {
    MutexLock lock(&mutex_);
    stopping_.store(true);
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void AnswerWarmer::start(Work work) {
  MutexLock lock(&mutex_);
  work_ = std::move(work);
  ++wanted_;
  restart_.store(true);
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  changed_.notify_all();
}

void AnswerWarmer::wake() {
  MutexLock lock(&mutex_);
  if (!work_) return;
  ++wanted_;
  restart_.store(true);
  changed_.notify_all();
}

AnswerWarmer::QueryScope::QueryScope(AnswerWarmer& warmer) : warmer_(warmer) { warmer_.real_queries_.fetch_add(1); }

AnswerWarmer::QueryScope::~QueryScope() {
  if (warmer_.real_queries_.fetch_sub(1) != 1) return;
  // The last real query ended: a waiting run goes on.
  MutexLock lock(&warmer_.mutex_);
  warmer_.changed_.notify_all();
}

bool AnswerWarmer::interrupted() const {
  return real_queries_.load(std::memory_order_relaxed) > 0 || restart_.load(std::memory_order_relaxed) ||
         stopping_.load(std::memory_order_relaxed);
}

bool AnswerWarmer::wait_quiet() {
  MutexLock lock(&mutex_);
  while (real_queries_.load() > 0 && !restart_.load() && !stopping_.load()) changed_.wait(lock);
  return !restart_.load() && !stopping_.load();
}

void AnswerWarmer::wait_until_warm() {
  MutexLock lock(&mutex_);
  const uint64_t target = wanted_;
  while (done_ < target && !stopping_.load()) changed_.wait(lock);
}

void AnswerWarmer::loop() {
  platform::set_current_thread_name("search-warm");
  // Far below every thread that answers someone; still never starved for good, so the index
  // handles it holds for a query are let go.
  platform::lower_current_thread_priority(19);
  MutexLock lock(&mutex_);
  for (;;) {
    while (started_ == wanted_ && !stopping_.load()) changed_.wait(lock);
    if (stopping_.load()) return;
    started_ = wanted_;
    restart_.store(false);
    Work work = work_;
    lock.unlock();
    try {
      work(*this);
    } catch (const std::exception& e) {
      // Warming is only ahead of the person: a real query meets the same trouble and says so.
      log::error("nolvo::global_search", "answer warming threw: {}", e.what());
    }
    lock.lock();
    // Ran to its end unless a wake-up or the end cut it short.
    if (!restart_.load() && !stopping_.load()) done_ = started_;
    changed_.notify_all();
  }
}

}  // namespace nolvo::global_search
