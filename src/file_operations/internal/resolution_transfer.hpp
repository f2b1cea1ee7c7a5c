#pragma once
// Copies and moves of one item under per-path conflict choices: folders are merged into existing
// folders entry by entry, and each clash is settled by the choice stored for its destination path
// (keep both when none is stored). The walks stop at the first failing entry, check this thread's
// cancel flag before every folder entry and report no progress.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/file_operations/resolution.hpp"
#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {

// Copies `source` to `target`. Equal paths copy the item onto itself (replace: nothing happens;
// keep both: a copy under a free name). Each skipped entry adds 1 to `skipped`. A real folder
// whose copy would land inside it (copy_lands_inside_source) is refused with
// "{source}: Cannot copy a folder into itself".
Result<void> copy_item_with_resolutions(std::string_view source, std::string_view target,
                                        const PathResolutionMap& map, uint32_t& skipped);

// True when the copy of the folder `source` (links followed) made at `target` would lie inside the
// source: the folder that receives `target`, resolved, is the source or lies inside it. An item
// already at `target` is not followed; it is replaced, kept beside or merged, never written through.
bool copy_lands_inside_source(std::string_view source, std::string_view target);

// Copies every entry of the folder `source` into the folder `target` as above.
Result<void> copy_folder_contents_with_resolutions(std::string_view source, std::string_view target,
                                                   const PathResolutionMap& map, uint32_t& skipped);

// Moves `source` to `target`. Entries that end up under a free name (keep both) are appended to
// `moved`; the caller records the item itself.
Result<void> move_item_with_resolutions(std::string_view source, std::string_view target,
                                        const PathResolutionMap& map, uint32_t& skipped,
                                        std::vector<MovedPath>& moved);

// Moves every entry of the folder `source` into the folder `target`, then removes `source` when
// nothing is left in it.
Result<void> move_folder_contents_with_resolutions(std::string_view source, std::string_view target,
                                                   const PathResolutionMap& map, uint32_t& skipped,
                                                   std::vector<MovedPath>& moved);

}  // namespace nolvo::file_operations
