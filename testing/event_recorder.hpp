#pragma once
// Records the events a job sends, in order, and waits for them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nolvo::testing {

struct EventRecorder {
  using Payload = nlohmann::ordered_json;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Payload>> events;

  std::function<void(std::string_view, const Payload&)> sink() {
    return [this](std::string_view event, const Payload& payload) {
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

  std::vector<std::pair<std::string, Payload>> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

}  // namespace nolvo::testing
