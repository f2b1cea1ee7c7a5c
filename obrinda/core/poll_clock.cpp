/*
 * Manual pauses are counted: each one takes the next ticket from entered_ and blocks until
 * released_ reaches it or free running is switched on, so a loop and the thread stepping it take
 * turns.
 */
#include "obrinda/core/poll_clock.hpp"

#include <thread>

namespace obrinda::core {

void SystemPollClock::pause(std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); }

std::shared_ptr<PollClock> system_poll_clock() {
  static const std::shared_ptr<PollClock> clock = std::make_shared<SystemPollClock>();
  return clock;
}

void ManualPollClock::pause(std::chrono::milliseconds) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = ++entered_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return free_running_ || released_ >= ticket; });
}

void ManualPollClock::wait_paused() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return entered_ > released_; });
}

void ManualPollClock::poll_now() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return entered_ > released_; });
  // With entered_ at 3 and released_ at 2, this lets ticket 3 return; the next wait ends once the
  // loop takes ticket 4.
  ++released_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return entered_ > released_; });
}

void ManualPollClock::release_all() {
  std::lock_guard lock(mutex_);
  free_running_ = true;
  changed_.notify_all();
}

}  // namespace obrinda::core
