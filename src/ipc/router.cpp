#include "src/ipc/router.hpp"

#include <exception>

#include <fmt/core.h>

#include "runtime/runtime.hpp"
#include "src/ipc/internal/catalogue.hpp"

namespace nolvo::ipc {
namespace {

host::IpcReply json_error(const std::exception& e) { return fail(fmt::format("JSON error: {}", e.what())); }

void run_sync(const host::AppHandle& app, const CommandEntry& entry, host::IpcInvocation call) {
  host::IpcReply reply;
  try {
    Args args(app, std::move(call.message));
    reply = entry.sync(args);
  } catch (const DecodeFailure& failure) {
    reply = fail(failure.text);
  } catch (const OrderedJson::exception& e) {
    reply = json_error(e);
  }
  call.reply.respond(std::move(reply));
}

runtime::Task<void> run_async(host::AppHandle app, const CommandEntry* entry, host::IpcMessage message,
                              host::ReplyHandle reply) {
  host::IpcReply result;
  try {
    // Built apart from the co_await: g++ 12 destroys temporaries made inside one twice.
    Args args(std::move(app), std::move(message));
    result = co_await entry->async(std::move(args));
  } catch (const DecodeFailure& failure) {
    result = fail(failure.text);
  } catch (const OrderedJson::exception& e) {
    result = json_error(e);
  }
  reply.respond(std::move(result));
}

// Moves the call into a detached task and returns at once. A command without arguments lets its
// message go before the task starts.
void start_async_command(const host::AppHandle& app, const CommandEntry& entry, host::IpcInvocation call) {
  host::IpcMessage message;
  if (entry.takes_arguments()) {
    message = std::move(call.message);
  } else {
    message.command = std::move(call.message.command);
  }
  runtime::spawn_detached(run_async(app, &entry, std::move(message), std::move(call.reply)));
}

}  // namespace

std::optional<host::IpcInvocation> dispatch_ipc_command(const host::AppHandle& app, host::IpcInvocation call) {
  const std::string& name = call.message.command;
  if (name.size() < shortest_command_name() || name.size() > longest_command_name()) return call;
  const CommandEntry* entry = find_command(name);
  if (!entry) return call;
  if (entry->kind == CommandKind::kAsync) {
    start_async_command(app, *entry, std::move(call));
  } else {
    run_sync(app, *entry, std::move(call));
  }
  return std::nullopt;
}

}  // namespace nolvo::ipc
