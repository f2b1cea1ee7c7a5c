#pragma once
// The executable file of a running process.

#include <cstdint>
#include <optional>
#include <string>

namespace nolvo::platform {

// The path of the executable of process `pid` (the target of /proc/{pid}/exe); nothing when the
// process is gone or not ours to inspect.
std::optional<std::string> process_image_path(uint32_t pid);

}  // namespace nolvo::platform
