/*
 * Answers three IPC commands by reading the arguments, calling file_operations and turning the
 * outcome into JSON. A refused rename travels inside the returned value, whereas a failed restore
 * becomes the error of the call itself.
 */
#include "src/ipc/internal/rename_commands.hpp"

#include "src/file_operations/conflicts.hpp"
#include "src/file_operations/rename.hpp"
#include "src/file_operations/restore.hpp"

namespace nolvo::ipc {

host::IpcReply rename_item_command(Args& args) {
  std::string source_path = args.text("sourcePath");
  std::string new_name = args.text("newName");
  return OrderedJson(file_operations::rename_item(source_path, new_name));
}

host::IpcReply restore_trashed_items_command(Args& args) {
  std::vector<std::string> paths = args.texts("paths");
  args.release();
  if (auto restored = file_operations::restore_trashed_paths(paths); !restored) return std::unexpected(restored.error());
  return OrderedJson(nullptr);
}

host::IpcReply check_conflicts_command(Args& args) {
  std::vector<std::string> sources = args.texts("sourcePaths");
  std::string destination = args.text("destinationPath");
  // Both arguments are already held in local strings, so the work below no longer needs args.
  args.release();
  OrderedJson out = OrderedJson::array();
  for (const file_operations::TransferConflict& c : file_operations::find_conflicts_job(sources, destination)) {
    out.push_back(c);
  }
  return out;
}

}  // namespace nolvo::ipc
