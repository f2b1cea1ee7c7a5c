#pragma once
// Processor features that vector code paths depend on.

namespace nolvo {

// True when the processor and the operating system run AVX2 code. Asked of the processor on
// the first call (two CPUID instructions and XGETBV) and remembered for the process. Not
// __builtin_cpu_supports: that links a constructor which runs a dozen CPUIDs at every start,
// and each one traps to the hypervisor in a virtual machine.
bool has_avx2();

}  // namespace nolvo
