#pragma once
// A data-parallel loop on the runtime's blocking pool (one helper per usable CPU besides the
// caller). Several loops may run at once from different threads; each waits only for its own.

#include <cstddef>
#include <functional>

namespace nolvo::runtime {

// Calls `body(begin, end)` over disjoint ranges that together cover [0, count), on the pool's
// threads and on the calling thread, and returns when all are done. `body` must not throw.
void parallel_for(size_t count, const std::function<void(size_t begin, size_t end)>& body);

}  // namespace nolvo::runtime
