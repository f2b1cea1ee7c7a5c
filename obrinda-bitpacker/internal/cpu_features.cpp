/*
 * Tells whether the processor supports AVX2 and caches the answer; threads racing on the first
 * call may each test, but they store the same value, so relaxed order suffices.
 */
#include "obrinda-bitpacker/internal/cpu_features.hpp"

#include <atomic>

namespace obrinda::bitpacker {
namespace {

enum : int { kUntested = 0, kAbsent = 1, kPresent = 2 };
std::atomic<int> g_avx2{kUntested};

}  // namespace

bool has_avx2() {
  int state = g_avx2.load(std::memory_order_relaxed);
  if (state == kUntested) {
    __builtin_cpu_init();
    state = __builtin_cpu_supports("avx2") ? kPresent : kAbsent;
    g_avx2.store(state, std::memory_order_relaxed);
  }
  return state == kPresent;
}

}  // namespace obrinda::bitpacker
