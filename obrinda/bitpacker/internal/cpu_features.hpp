#pragma once
// Processor features the vector kernels depend on.

namespace obrinda::bitpacker {

// True when the processor runs AVX2 code. Tested on the first call and remembered for the
// process (not yet tested, absent, present); racing first calls store the same answer.
bool has_avx2();

}  // namespace obrinda::bitpacker
