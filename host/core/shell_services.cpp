/*
 * Carries an admitted command from the service tables to its handler and sends the outcome back
 * through the call's reply. An unknown command or an unregistered service is rejected early, so
 * the handler runs only after both checks.
 */
#include "host/core/shell_services.hpp"

#include <string>

#include "host/core/app.hpp"
#include "host/core/builder.hpp"
#include "host/core/services/service.hpp"

namespace nolvo::host {

void run_shell_service(const AppHandle& app, const config::AccessTables& tables, const config::ServiceCommand& name,
                       std::span<const config::CommandGrant* const> grants, IpcInvocation call) {
  const IpcMessage& message = call.message;
  const services::Command* command = services::find_command(name.service, name.command);
  if (!command) {
    call.reply.reject(message.command + " is not available in this build");
    return;
  }
  // A service start-up did not register answers as such (the start-with-the-system service of a
  // portable build).
  for (const services::Service& service : services::all_services()) {
    // An entry without a registration name needs no start-up registration, so it skips the test
    // below.
    if (service.name != name.service || !service.registration) continue;
    auto registered = app.state<RegisteredServices>();
    bool found = false;
    if (registered) {
      for (const auto& s : registered->services) found = found || service_name(s.kind) == *service.registration;
    }
    // Missing RegisteredServices state also ends here, since `found` then stays false.
    if (!found) {
      call.reply.reject("the " + std::string(name.service) + " service is not registered in this build");
      return;
    }
  }
  services::Call context{app, tables, grants, message, name.service, name.command};
  IpcReply reply;
  try {
    reply = command->run(context);
  } catch (const DecodeFailure& failure) {
    // A DecodeFailure thrown by the handler becomes an ordinary failed reply, sent by the same
    // respond call as a result.
    reply = fail(failure.text);
  }
  call.reply.respond(std::move(reply));
}

}  // namespace nolvo::host
