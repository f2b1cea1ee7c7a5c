/*
 * Answers the drive list call by awaiting the listing and turning its result into a reply.
 */
#include "src/ipc/drive_commands.hpp"

#include "src/drives/commands.hpp"
#include "src/ipc/reply.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> get_system_drives_command(Args args) {
  // No argument is read, so the message need not stay alive across the await.
  args.release();
  co_return to_reply(co_await drives::get_system_drives());
}

}  // namespace nolvo::ipc
