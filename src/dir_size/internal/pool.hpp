#pragma once
// The three pools the size calculations run on: two threads each, named "{pool}-0" and
// "{pool}-1", built on first use; further jobs wait in submission order.

#include "runtime/blocking_pool.hpp"

namespace nolvo::dir_size {

// Process-wide and never destroyed: a walk stuck in a dead network mount must not hold up the
// end of the process, so the threads are left to it rather than joined.
runtime::BlockingPool& dir_size_pool();          // "dir-size": local folders with a time-out
runtime::BlockingPool& dir_size_full_pool();     // "dir-size-full": local folders without a time-out
runtime::BlockingPool& dir_size_network_pool();  // "dir-size-network": network folders

}  // namespace nolvo::dir_size
