#pragma once
// The pause between two polls of a background loop. The system clock really sleeps; the
// manual clock holds each pause until a test calls poll_now(), so loops run step by step.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace obrinda::core {

class PollClock {
 public:
  virtual ~PollClock() = default;
  virtual void pause(std::chrono::milliseconds interval) = 0;
};

class SystemPollClock final : public PollClock {
 public:
  void pause(std::chrono::milliseconds interval) override;
};

// The process-wide system clock.
std::shared_ptr<PollClock> system_poll_clock();

class ManualPollClock final : public PollClock {
 public:
  // Waits until the loop is paused, lets it run one more poll and waits until it is paused
  // again: everything that poll did (callbacks included) is then done.
  void poll_now();
  // Waits until the loop has entered its first pause.
  void wait_paused();
  // Releases every pause for good (the loop then runs freely until it stops).
  void release_all();

  void pause(std::chrono::milliseconds interval) override;

 private:
  std::mutex mutex_;  // guards the counters
  std::condition_variable changed_;
  std::uint64_t entered_ = 0;
  std::uint64_t released_ = 0;
  bool free_running_ = false;
};

}  // namespace obrinda::core
