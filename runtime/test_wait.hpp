#pragma once
// Test helper: waiting for a condition that other threads bring about, with a bound.

#include <chrono>
#include <thread>

namespace nolvo::runtime::testing {

// Polls `condition` until it holds or `limit` has passed; the last answer.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace nolvo::runtime::testing
