#include "src/ipc/router.hpp"

#include <exception>

#include <fmt/core.h>

#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/internal/catalogue.hpp"

namespace nolvo::ipc {
namespace {

host::IpcReply json_error(const std::exception& e) { return fail(fmt::format("JSON error: {}", e.what())); }

// Runs the body of a kSync or kBlocking entry, answering a decoding failure with its text.
host::IpcReply answer_body(const CommandEntry& entry, Args& args) {
  try {
    return entry.sync(args);
  } catch (const DecodeFailure& failure) {
    return fail(failure.text);
  } catch (const OrderedJson::exception& e) {
    return json_error(e);
  }
}

void run_sync(const host::AppHandle& app, const CommandEntry& entry, host::IpcInvocation call) {
  Args args(app, std::move(call.message));
  call.reply.respond(answer_body(entry, args));
}

// A kBlocking call as a job of the blocking pool.
struct BlockingCall {
  const CommandEntry* entry;
  Args args;
  host::IpcReply operator()() { return answer_body(*entry, args); }
};

runtime::Task<void> run_blocking_body(host::AppHandle app, const CommandEntry* entry, host::IpcMessage message,
                                      host::ReplyHandle reply) {
  BlockingCall call{entry, Args(std::move(app), std::move(message))};
  auto outcome = co_await runtime::run_blocking(std::move(call));
  if (!outcome) {
    reply.respond(fail(fmt::format(fmt::runtime(entry->pool_failure), outcome.error().message)));
  } else {
    reply.respond(std::move(*outcome));
  }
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
void start_task(const host::AppHandle& app, const CommandEntry& entry, host::IpcInvocation call) {
  host::IpcMessage message;
  if (entry.takes_arguments()) {
    message = std::move(call.message);
  } else {
    message.command = std::move(call.message.command);
  }
  if (entry.kind == CommandKind::kBlocking) {
    runtime::spawn_detached(run_blocking_body(app, &entry, std::move(message), std::move(call.reply)));
  } else {
    runtime::spawn_detached(run_async(app, &entry, std::move(message), std::move(call.reply)));
  }
}

}  // namespace

std::optional<host::IpcInvocation> dispatch_ipc_command(const host::AppHandle& app, host::IpcInvocation call) {
  const std::string& name = call.message.command;
  if (name.size() < shortest_command_name() || name.size() > longest_command_name()) return call;
  const CommandEntry* entry = find_command(name);
  if (!entry) return call;
  if (entry->kind == CommandKind::kSync) {
    run_sync(app, *entry, std::move(call));
  } else {
    start_task(app, *entry, std::move(call));
  }
  return std::nullopt;
}

}  // namespace nolvo::ipc
