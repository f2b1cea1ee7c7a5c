#pragma once
// The shell's own services behind "plugin:" command names. A call reaches them only after the
// access test admitted it, with the entries that admitted it.

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "config/access_control.hpp"
#include "host/core/ipc.hpp"

namespace nolvo::host {

class AppHandle;

// The drag plugin's arguments, checked for their JSON shape: `item` an array or an object,
// `image` a string or absent, `mode` "copy" or "move".
struct DragOutCall {
  OrderedJson item;
  std::optional<std::string> image;
  std::string mode = "copy";
};

// The drag-out code above the shell core, managed in the app's state by start-up: runs one drag
// on the event-loop thread, calls `report` with the outcome at most once, before answering.
struct DragOutService {
  std::function<Result<void>(const DragOutCall& call, const std::function<void(OrderedJson)>& report)> start;
};

// The channel id of a Channel argument: "__CHANNEL__:{n}" gives n; any other JSON value is the id.
OrderedJson channel_id(const OrderedJson& value);

// Answers `call`, an admitted call of `name`, through the service tables (host/core/services).
// The opener tests its target against the scopes of `grants`; a service start-up did not
// register answers "the {service} service is not registered in this build".
void run_shell_service(const AppHandle& app, const config::AccessTables& tables, const config::ServiceCommand& name,
                       std::span<const config::CommandGrant* const> grants, IpcInvocation call);

}  // namespace nolvo::host
