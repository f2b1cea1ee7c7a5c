#pragma once
// IPC bodies of the context-menu and properties commands.

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

host::IpcReply get_shell_context_menu_command(Args& args);
host::IpcReply invoke_shell_context_menu_item_command(Args& args);
host::IpcReply open_native_properties_command(Args& args);
host::IpcReply get_modern_context_menu_command(Args& args);
host::IpcReply invoke_modern_context_menu_item_command(Args& args);

}  // namespace nolvo::ipc
