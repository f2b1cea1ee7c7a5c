#include "obrinda/bitpacker/internal/cpu_features.hpp"

#include <cpuid.h>

#include <atomic>
#include <cstdint>

namespace obrinda::bitpacker {
namespace {

enum : int { kUntested = 0, kAbsent = 1, kPresent = 2 };
std::atomic<int> g_avx2{kUntested};

// CPUID and XGETBV by hand: __builtin_cpu_supports links a constructor that runs a dozen CPUIDs
// at every start, and each one traps to the hypervisor in a virtual machine.
bool test_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
  if ((c & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
  uint32_t xcr0_low = 0, xcr0_high = 0;  // the OS saves XMM and YMM state
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6) != 0x6) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  constexpr unsigned kAvx2 = 1u << 5;
  return (b & kAvx2) != 0;
}

}  // namespace

bool has_avx2() {
  int state = g_avx2.load(std::memory_order_relaxed);
  if (state == kUntested) {
    state = test_avx2() ? kPresent : kAbsent;
    g_avx2.store(state, std::memory_order_relaxed);
  }
  return state == kPresent;
}

}  // namespace obrinda::bitpacker
