#pragma once
// The process's heap as the system sees it.

namespace nolvo::platform {

// Hands the heap memory that the process has freed back to the system. The allocator keeps
// freed memory for reuse in every thread's arena, so after a burst of work the resident size
// would otherwise stay at its peak and creep up with each burst.
void release_free_memory();

}  // namespace nolvo::platform
