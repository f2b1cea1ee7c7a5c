#pragma once
// IPC bodies of the associated-programs and opening commands.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply get_associated_programs_command(Args& args);
host::IpcReply open_with_default_command(Args& args);
host::IpcReply open_with_program_command(Args& args);
host::IpcReply open_native_open_with_dialog_command(Args& args);

}  // namespace nolvo::ipc
