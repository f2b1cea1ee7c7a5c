#pragma once
// The command catalogue: every IPC command name with its kind, arguments, owner and handler.

#include <span>
#include <string_view>
#include <vector>

#include "host/core/app.hpp"
#include "host/core/ipc.hpp"
#include "runtime/asio.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

enum class CommandKind {
  kSync,      // decoded and answered on the event-loop thread
  kBlocking,  // decoded and answered on the runtime's blocking pool: its body blocks
  kAsync,     // decoded and answered by a detached task on the async runtime
};

// Body of a command answered on one thread (kSync, kBlocking): decodes its arguments from `args`
// and returns the answer.
using SyncBody = host::IpcReply (*)(Args& args);
// Body of an asynchronous command, run as a task on the runtime.
using AsyncBody = runtime::Task<host::IpcReply> (*)(Args args);

// Injected arguments appear in `args` with these keys and ArgKind::kAny; they are never read from
// the payload.
inline constexpr std::string_view kInjectApp = "+app";
inline constexpr std::string_view kInjectWindow = "+window";
inline constexpr std::string_view kInjectState = "+state";

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;  // in decoding order, injected ones included
  SyncBody sync = nullptr;    // kSync and kBlocking entries
  AsyncBody async = nullptr;  // kAsync entries
  // kBlocking: the answer when the pool could not run the body (the runtime shut down, the body
  // threw); "{}" stands for the runtime's text.
  std::string_view pool_failure = "{}";

  bool takes_arguments() const { return !args.empty(); }
};

// All commands, sorted by name.
std::span<const CommandEntry> catalogue();

// The entry named exactly `name` (bytes, case-sensitive), nullptr when none.
const CommandEntry* find_command(std::string_view name);

// The shortest and the longest command name: names outside these bounds are not looked up.
size_t shortest_command_name();
size_t longest_command_name();

}  // namespace nolvo::ipc
