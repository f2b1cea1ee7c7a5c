#pragma once
// How much longer a test waits for an answer in a sanitizer build, which runs the program many
// times slower: a wait is a guard against a hang, never a measure of speed.

#include <chrono>

namespace nolvo::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 20;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif

// `wait` stretched by the build's slowdown.
template <class Rep, class Period>
constexpr std::chrono::milliseconds patient(std::chrono::duration<Rep, Period> wait) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wait) * kSlowdown;
}

}  // namespace nolvo::testing
