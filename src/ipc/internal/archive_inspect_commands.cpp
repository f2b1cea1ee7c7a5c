/*
 * Runs the archive inspection on the given path and answers its result as JSON or its error.
 */
#include "src/ipc/internal/archive_inspect_commands.hpp"

#include "src/archive/inspect.hpp"

namespace nolvo::ipc {

host::IpcReply check_archive_command(Args& args) {
  auto result = archive::check_archive(args.text("archivePath"));
  if (!result) return forward_error(std::move(result));
  return archive::to_json(*result);
}

}  // namespace nolvo::ipc
