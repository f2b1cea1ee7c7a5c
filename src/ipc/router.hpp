#pragma once
// The IPC command router: matches a command name against the catalogue and runs its handler.

#include <optional>

#include "host/core/app.hpp"
#include "host/core/ipc.hpp"

namespace nolvo::ipc {

// Handles `call` when its command is in the catalogue; otherwise gives it back unanswered.
std::optional<host::IpcInvocation> dispatch_ipc_command(const host::AppHandle& app, host::IpcInvocation call);

}  // namespace nolvo::ipc
