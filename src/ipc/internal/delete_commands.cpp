/*
 * Deletes items, for good or to the trash, and tells which paths the Recycle Bin cannot take.
 */
#include "src/ipc/internal/delete_commands.hpp"

#include "base/unicode.hpp"
#include "src/file_operations/delete.hpp"

namespace nolvo::ipc {

host::IpcReply delete_items_command(Args& args) {
  std::vector<std::string> paths = args.texts("paths");
  bool use_trash = args.boolean("useTrash");
  return OrderedJson(file_operations::delete_items(paths, use_trash));
}

host::IpcReply recycle_bin_unavailable_paths_command(Args& args) {
  // Starts as an array so that no matches answer [] and not null.
  OrderedJson out = OrderedJson::array();
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry, so they are replaced.
  for (const std::string& p : file_operations::recycle_bin_unavailable_paths(args.texts("paths")))
    out.push_back(unicode::lossy_utf8(p));
  return out;
}

}  // namespace nolvo::ipc
