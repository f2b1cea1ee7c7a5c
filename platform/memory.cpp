/*
 * Gives freed heap memory back through glibc's malloc_trim, asking for no spare room.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace nolvo::platform {

void release_free_memory() { malloc_trim(0); }

}  // namespace nolvo::platform
