#pragma once
// The shell's own services behind "plugin:" command names. A call reaches them only after the
// access test admitted it, with the entries that admitted it.

#include <span>

#include "config/access_control.hpp"
#include "host/core/ipc.hpp"

namespace nolvo::host {

// Answers `call`, an admitted call of `name`. The opener tests its target against the scopes of
// `grants`; a command without an implementation in this build answers
// "{command} is not available in this build".
void run_shell_service(const config::AccessTables& tables, const config::ServiceCommand& name,
                       std::span<const config::CommandGrant* const> grants, IpcInvocation call);

}  // namespace nolvo::host
