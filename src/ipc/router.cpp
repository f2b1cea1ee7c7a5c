#include "src/ipc/router.hpp"

namespace nolvo::ipc {

std::optional<host::IpcInvocation> dispatch_ipc_command(const host::AppHandle&, host::IpcInvocation call) {
  return call;
}

}  // namespace nolvo::ipc
