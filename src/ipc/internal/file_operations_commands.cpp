/*
 * Passes the decoded arguments to the file operations and wraps the result as a reply value, so a
 * refused creation is a successful reply whose record says success is false.
 */
#include "src/ipc/internal/file_operations_commands.hpp"

#include "src/file_operations/create.hpp"

namespace nolvo::ipc {

host::IpcReply create_item_command(Args& args) {
  std::string directory_path = args.text("directoryPath");
  std::string name = args.text("name");
  bool is_directory = args.boolean("isDirectory");
  return OrderedJson(file_operations::create_item(directory_path, name, is_directory));
}

host::IpcReply ensure_directory_command(Args& args) {
  return OrderedJson(file_operations::ensure_directory(args.text("directoryPath")));
}

}  // namespace nolvo::ipc
