#include "host/core/shell_services.hpp"

#include <string>

namespace nolvo::host {
namespace {

std::string not_available(std::string_view command) { return std::string(command) + " is not available in this build"; }

// A required text argument, or the IPC layer's argument error.
Result<std::string> text_arg(const IpcMessage& message, std::string_view command, std::string_view key) {
  const OrderedJson& args = message.args();
  auto prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  const OrderedJson* value = find_last(args, key);
  if (!value || value->is_null()) {
    return fail(prefix + "command " + std::string(command) + " missing required key " + std::string(key));
  }
  if (!value->is_string()) return fail(prefix + "invalid type: expected a string");
  return value->get<std::string>();
}

// open_url and open_path: the target must pass the opener's scopes. Launching another program
// is not part of this build, so a target that passes is answered as not available.
IpcReply open(const config::AccessTables& tables, std::span<const config::CommandGrant* const> grants,
              const IpcMessage& message, std::string_view command, bool url) {
  std::string_view key = url ? "url" : "path";
  Result<std::string> target = text_arg(message, command, key);
  if (!target) return forward_error(target);
  config::ScopeRecord scope = config::scopes_for(tables, "opener", grants);
  if (!config::scope_allows(scope, key, *target)) {
    std::string text = std::string("Not allowed to open ") + std::string(key) + " " + *target;
    if (const OrderedJson* with = find_last(message.args(), "with"); with && with->is_string()) {
      text += " with " + with->get<std::string>();
    }
    return fail(std::move(text));
  }
  return fail(not_available(message.command));
}

}  // namespace

void run_shell_service(const config::AccessTables& tables, const config::ServiceCommand& name,
                       std::span<const config::CommandGrant* const> grants, IpcInvocation call) {
  const IpcMessage& message = call.message;
  if (name.service == "opener" && (name.command == "open_url" || name.command == "open_path")) {
    call.reply.respond(open(tables, grants, message, name.command, name.command == "open_url"));
    return;
  }
  call.reply.reject(not_available(message.command));
}

}  // namespace nolvo::host
