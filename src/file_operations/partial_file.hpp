#pragma once
// Names of files being written by a copy or an extraction: the content goes to a hidden file
// beside its target and takes the target's name only when complete, so a crash leaves whole
// targets and temporary files that are plain to see as such.

#include <string>
#include <string_view>

namespace nolvo::file_operations {

// The ending of every such temporary name.
inline constexpr std::string_view kPartialSuffix = ".nvx-part";

// A path beside `target` for its content while it is written: ".{name}.{pid}.{n}.nvx-part", n
// from a process-wide counter. A name that would pass the longest file name the file systems take
// is cut short at the end of {name} (on a character boundary), so the temporary fits where the
// target does. Nothing is created: the caller creates it exclusively or checks it is free.
std::string partial_path_beside(std::string_view target);

}  // namespace nolvo::file_operations
