#pragma once
// IPC body of the extract conflict check: the items an extraction without per-path choices would
// refuse, as transfer conflict records.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "runtime/asio.hpp"
#include "src/file_operations/conflicts.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

// The clashes of extracting `archive_path` into `destination_dir`, or, without one, into the
// folder named after the archive with its single top-level folder removed (as an
// "extractToNamedFolder" job does). Blocking; never writes.
Result<std::vector<file_operations::TransferConflict>> check_extract_conflicts(
    std::string archive_path, std::optional<std::string> destination_dir, const std::optional<std::string>& encoding);

host::IpcReply check_extract_conflicts_command(Args& args);

}  // namespace nolvo::ipc
