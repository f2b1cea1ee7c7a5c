#pragma once
// The shell's own services behind "plugin:" names: each service is a table of command name to
// handler over the shell core, shared by every host. Argument and answer shapes: host/README.md.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/access_control.hpp"
#include "host/core/ipc.hpp"

namespace nolvo::host {
class AppHandle;
}

namespace nolvo::host::services {

// One admitted call as a handler sees it. Handlers run on the event-loop thread.
struct Call {
  const AppHandle& app;
  const config::AccessTables& tables;
  std::span<const config::CommandGrant* const> grants;
  const IpcMessage& message;
  std::string_view service;
  std::string_view command;

  // The calling window's label; "main" for a caller that is not a window.
  std::string caller() const { return message.window.value_or("main"); }
};

using Handler = IpcReply (*)(const Call& call);

struct Command {
  std::string_view name;
  Handler run;
};

struct Service {
  std::string_view name;  // as on the wire: "window", "store", "clipboard-manager"
  std::span<const Command> commands;
  // Set for a service that start-up registers (builder.hpp ServiceKind); empty for the core's own.
  std::optional<std::string_view> registration;
};

// Every service of this build, in the order of the wire names.
std::span<const Service> all_services();
const Command* find_command(std::string_view service, std::string_view command);

// "{command} is not supported on this platform": commands of other desktops.
IpcReply not_supported(const Call& call);

// Reads the arguments of a call. A reader that cannot give its value throws DecodeFailure with
// the IPC layer's argument error, "invalid args `{key}` for command `{command}`: ...", which
// run_shell_service answers.
class Args {
 public:
  explicit Args(const Call& call);

  // A member, nullptr when absent or null.
  const OrderedJson* find(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> optional_number(std::string_view key) const;
  bool flag(std::string_view key, bool fallback) const;
  // A whole number from 0 to 2^32 - 1 (resource ids, pixel sizes).
  uint32_t whole(std::string_view key) const;
  std::optional<uint32_t> optional_whole(std::string_view key) const;
  int32_t coordinate(std::string_view key) const;
  // A member that must be present; null is a value.
  const OrderedJson& any(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // "label", defaulting to the calling window.
  std::string label() const;

  // The argument error as an answer, for checks of a handler's own.
  std::unexpected<Error> error(std::string_view key, std::string_view what) const;
  [[noreturn]] void reject(std::string_view key, std::string_view what) const;

 private:
  [[noreturn]] void missing(std::string_view key) const;

  const Call& call_;
  const OrderedJson& args_;
};

// The value of a step of reading the arguments (a rid's resource, a label's window), or its
// error thrown as the call's answer, as the readers do.
template <class T>
T must(Result<T> r) {
  if (!r) throw DecodeFailure{std::move(r.error().message)};
  return std::move(*r);
}

// Converts a Result<void> into an answer of null.
IpcReply answer(Result<void> done);

}  // namespace nolvo::host::services
