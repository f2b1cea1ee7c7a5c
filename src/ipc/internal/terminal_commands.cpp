/*
 * Runs the terminal commands as coroutines over one shared terminal system. Each body takes Args
 * by value, copies out what it needs, releases args and only then awaits the terminal service,
 * whose result becomes the JSON reply.
 */
#include "src/ipc/internal/terminal_commands.hpp"

#include "src/system_icons/shared_system_icons.hpp"
#include "src/terminals/mod.hpp"
#include "src/terminals/system.hpp"

namespace nolvo::ipc {
namespace {

const terminals::TerminalSystem& terminal_system() {
  // Built on the first call and kept until the program ends, so the reference given to suspended
  // tasks stays valid. Initialisation of a local static is thread-safe, so concurrent first calls
  // build it once.
  static const terminals::TerminalSystem system = terminals::real_terminal_system(system_icons::shared_icon_loader());
  return system;
}

}  // namespace

runtime::Task<host::IpcReply> get_available_terminals_command(Args args) {
  args.release();
  co_return OrderedJson(co_await terminals::get_available_terminals(terminal_system()));
}

runtime::Task<host::IpcReply> get_terminal_icons_command(Args args) {
  args.release();
  co_return OrderedJson(co_await terminals::get_terminal_icons(terminal_system()));
}

runtime::Task<host::IpcReply> open_terminal_command(Args args) {
  std::string directory = args.text("directoryPath");
  std::string terminal_id = args.text("terminalId");
  bool as_admin = args.boolean("asAdmin");
  args.release();
  // The strings are moved into the task, so it does not depend on locals of this body while it is
  // suspended.
  co_return OrderedJson(
      co_await terminals::open_terminal(terminal_system(), std::move(directory), std::move(terminal_id), as_admin));
}

runtime::Task<host::IpcReply> open_custom_terminal_command(Args args) {
  std::string directory = args.text("directoryPath");
  std::string program = args.text("program");
  std::vector<std::string> program_args = args.texts("args");
  bool as_admin = args.boolean("asAdmin");
  args.release();
  co_return OrderedJson(co_await terminals::open_custom_terminal(terminal_system(), std::move(directory),
                                                                 std::move(program), std::move(program_args), as_admin));
}

runtime::Task<host::IpcReply> validate_custom_terminal_program_command(Args args) {
  std::string program = args.text("program");
  args.release();
  co_return OrderedJson(co_await terminals::validate_custom_terminal_program(terminal_system(), std::move(program)));
}

}  // namespace nolvo::ipc
