#pragma once
// Writing a file so that readers see either the old or the complete new content.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::file_operations {

// Creates the missing parent folders, writes `content` to a new ".{name}.{pid}.{n}.tmp" beside
// `target` (n from a process-wide counter; a taken name moves on to the next n), flushes it,
// renames it over `target` and flushes the folder. On failure the target keeps its old content
// and the temporary file is removed; the error is one of the texts the interface knows.
Result<void> write_file_atomically(std::string_view target, std::string_view content);

}  // namespace nolvo::file_operations
