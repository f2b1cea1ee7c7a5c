/*
 * Answers the commands that list the programs for a file and open it with one of them. Each
 * handler reads its arguments by key, then calls the associations or opening code with an
 * environment: the listing builds one for the call, while the opening handlers take the shared
 * one. The openers have nothing to return, so their outcome is reduced to null or an error.
 */
#include "src/ipc/internal/open_with_commands.hpp"

#include "src/associated_programs/associated_programs.hpp"
#include "src/default_file_manager_app.hpp"
#include "src/open_with/opening.hpp"
#include "src/system_icons/shared_system_icons.hpp"

namespace nolvo::ipc {
namespace {

// Success is answered as an explicit JSON null, so the caller still finds a value in the reply.
host::IpcReply null_or_error(Result<void> result) {
  if (!result) return std::unexpected(result.error());
  return OrderedJson(nullptr);
}

// The real associations and icons; program icons from the shared icon loader. File Explorer is
// offered for folders while one of this program's launchers owns the folder verbs.
associated_programs::ProgramsEnv programs_env() {
  return associated_programs::ProgramsEnv{
      platform::real_associations(),
      platform::real_icon_resources(),
      [](std::string_view path, uint16_t size) {
        return system_icons::shared_icon_loader().load_icon_data_url_or_none(path, size);
      },
      [] { return default_file_manager_launcher_active().value_or(false); },
  };
}

}  // namespace

// A failed lookup is still a successful reply: its record carries `success` false and the reason
// in `error`, as for a file without an extension.
host::IpcReply get_associated_programs_command(Args& args) {
  std::string path = args.text("filePath");
  return associated_programs::to_json(
      associated_programs::get_associated_programs(programs_env(), path));
}

host::IpcReply open_with_default_command(Args& args) {
  std::string path = args.text("filePath");
  return null_or_error(open_with::open_with_default(open_with::shared_opening_env(), path));
}

host::IpcReply open_with_program_command(Args& args) {
  std::string path = args.text("filePath");
  std::string program = args.text("programPath");
  std::vector<std::string> arguments = args.texts("arguments");
  return null_or_error(open_with::open_with_program(open_with::shared_opening_env(), path, program, arguments));
}

host::IpcReply open_native_open_with_dialog_command(Args& args) {
  std::string path = args.text("filePath");
  return null_or_error(open_with::open_native_open_with_dialog(open_with::shared_opening_env(), path));
}

}  // namespace nolvo::ipc
