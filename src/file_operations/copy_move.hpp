#pragma once
// Copying and moving top-level items into one destination folder: the synchronous commands and
// the body of the copy/move jobs.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/file_operations/resolution.hpp"
#include "src/file_operations/result.hpp"
#include "src/file_operations/internal/transfer.hpp"
#include "src/file_operations/internal/transfer_progress.hpp"

namespace nolvo::file_operations {

// The general conflict choice of a transfer: "replace" and "skip" exactly, any other text keeps
// both, none when there is no text (copy then keeps both, move skips).
std::optional<ConflictChoice> general_conflict_choice(const std::optional<std::string>& text);

// Copies `sources`, in order, into the folder `destination`. With `per_path` (even empty) the
// per-path choices settle every clash and `choice` is not used. `cancel` is checked before each
// source and inside the copies; `progress` receives each source's slice of 0..100 percent.
// Answers the counts, the error summary and, in `cancelled`, whether the walk was cancelled (then
// `error` is null and `success` false). A missing or non-folder destination is refused with null
// counts.
FileOperationResult copy_items(std::span<const std::string> sources, std::string_view destination,
                               std::optional<ConflictChoice> choice,
                               const std::optional<std::vector<PathResolution>>& per_path,
                               const CancelFlag& cancel = nullptr, const TransferProgress& progress = nullptr);

// Moves `sources` into `destination` likewise: by rename, or by copy then removal when the rename
// cannot work. Items already in `destination` are left alone; `moved_paths` lists every item
// that now stands at another path.
FileOperationResult move_items(std::span<const std::string> sources, std::string_view destination,
                               std::optional<ConflictChoice> choice,
                               const std::optional<std::vector<PathResolution>>& per_path,
                               const CancelFlag& cancel = nullptr, const TransferProgress& progress = nullptr);

}  // namespace nolvo::file_operations
