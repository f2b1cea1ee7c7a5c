#pragma once
// Program start-up: builds the context, settles the identity, registers the shell's services
// and the program's handlers, and runs the host's event loop.

#include <string>
#include <vector>

#include "host/core/builder.hpp"

namespace nolvo {

inline constexpr const char* kAutostartArg = "--nolvo-autostart";

// Exit codes of start-up.
inline constexpr int kExitOk = 0;
inline constexpr int kExitPortableRefused = 1;
inline constexpr int kExitFatal = 101;

// Registers the shell's services, in order, on `builder`. The start-with-the-system service is
// left out while the process runs portable.
void register_services(host::AppBuilder& builder);

// Installs the program's handlers on `builder`: IPC invoke, setup hook, window and menu events.
void install_handlers(host::AppBuilder& builder);

// Runs the program on `host` with the process's arguments (program path first); returns the
// process exit code.
int start_application(host::Host& host, std::vector<std::string> args = {});

}  // namespace nolvo
