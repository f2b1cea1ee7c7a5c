/*
 * Answers the list of available terminals and their icons. Neither command reads an argument, so
 * both release them before waiting, and they share one TerminalSystem.
 */
#include "src/ipc/terminal_commands.hpp"

#include "src/system_icons/shared_system_icons.hpp"
#include "src/terminals/mod.hpp"
#include "src/terminals/system.hpp"

namespace nolvo::ipc {
namespace {

const terminals::TerminalSystem& terminal_system() {
  // Built on the first call and kept until the process ends, so the reference stays valid while a
  // coroutine is suspended.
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

}  // namespace nolvo::ipc
