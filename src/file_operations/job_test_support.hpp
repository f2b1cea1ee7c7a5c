#pragma once
// Test helpers of the job tests: a sink that records events and waits for them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/file_operations/job_runner.hpp"

namespace nolvo::file_operations::testing {

struct EventRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, OrderedJson>> events;

  JobEventSink sink() {
    return [this](std::string_view event, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), payload);
      changed.notify_all();
    };
  }

  // Waits until `count` events named `event` came; false on time-out.
  bool wait_for(std::string_view event, size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const auto& e : events) seen += e.first == event;
      return seen >= count;
    });
  }

  std::vector<std::pair<std::string, OrderedJson>> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

}  // namespace nolvo::file_operations::testing
