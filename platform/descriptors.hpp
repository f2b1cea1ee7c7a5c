#pragma once
// The process's limit of open descriptors.

#include <cstdint>

namespace nolvo::platform {

// Raises the soft limit of open descriptors to the hard limit (desktops start at 1,024, which
// a share's idle connections alone can use up); answers the soft limit in force afterwards.
uint64_t raise_descriptor_limit();

// The soft limit of open descriptors in force.
uint64_t descriptor_limit();

}  // namespace nolvo::platform
