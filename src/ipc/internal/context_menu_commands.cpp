/*
 * Turns the decoded arguments of five menu and properties commands into calls on open_with, and
 * the results into JSON replies. Each body reads its arguments by payload key, adds the shared
 * shell environment and passes what comes back through to_json. The two modern-menu commands take
 * a list of paths and also need the shared packaged handlers, while the classic pair works on a
 * single path.
 */
#include "src/ipc/internal/context_menu_commands.hpp"

#include "src/open_with/context_menu.hpp"
#include "src/open_with/modern_menu.hpp"
#include "src/open_with/properties.hpp"

namespace nolvo::ipc {

host::IpcReply get_shell_context_menu_command(Args& args) {
  std::string path = args.text("filePath");
  return to_json(open_with::build_shell_context_menu(open_with::shared_shell_env(), path));
}

host::IpcReply invoke_shell_context_menu_item_command(Args& args) {
  std::string path = args.text("filePath");
  uint32_t command_id = args.u32("commandId");
  // The verb may be left out, in which case the id alone names the item; an id of 0 with a verb
  // such as "openwith:..." is the other form in use.
  std::optional<std::string> verb = args.optional_text("commandVerb");
  return to_json(open_with::invoke_shell_menu_command(open_with::shared_shell_env(), path, command_id, verb));
}

host::IpcReply open_native_properties_command(Args& args) {
  std::vector<std::string> paths = args.texts("filePaths");
  return to_json(open_with::open_native_properties(open_with::shared_shell_env(), paths));
}

host::IpcReply get_modern_context_menu_command(Args& args) {
  std::vector<std::string> paths = args.texts("filePaths");
  return to_json(open_with::get_modern_context_menu(open_with::shared_shell_env(),
                                                    open_with::shared_packaged_handlers(), paths));
}

host::IpcReply invoke_modern_context_menu_item_command(Args& args) {
  std::vector<std::string> paths = args.texts("filePaths");
  uint32_t command_id = args.u32("commandId");
  return to_json(open_with::invoke_explorer_command_item(open_with::shared_shell_env(),
                                                         open_with::shared_packaged_handlers(), paths, command_id));
}

}  // namespace nolvo::ipc
