#pragma once
// What the launcher program needs of the system: starting a program without waiting for it, its
// own path, and a message box the user closes. A recording fake serves the tests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

class LauncherHost {
 public:
  virtual ~LauncherHost() = default;
  // Starts `program` (a path, or a bare name found through PATH) with `args` and `env` added to
  // the environment, in a session of its own; never waits for it.
  virtual SysResult<void> start_detached(std::string_view program, const std::vector<std::string>& args,
                                         const EnvOverrides& env) = 0;
  // The running executable's path; nothing when the system cannot tell.
  virtual std::optional<std::string> own_path() = 0;
  // Shows `text` under `caption` with an OK button and waits until it is closed.
  virtual void message_box(std::string_view caption, std::string_view text) = 0;
};

// The real host. Messages go to a GTK dialog (GTK is loaded only when a message is shown and a
// display is set), else to standard error as "caption: text". With `message_record_file`, each
// message is appended to that file instead, as a caption line and a text line.
std::unique_ptr<LauncherHost> make_system_launcher_host(std::optional<std::string> message_record_file = std::nullopt);

// The fake: records every start and message; starts of programs listed in `failing` fail with 2.
class RecordingLauncherHost : public LauncherHost {
 public:
  struct Start {
    std::string program;
    std::vector<std::string> args;
    EnvOverrides env;
  };
  struct Message {
    std::string caption;
    std::string text;
  };

  std::vector<Start> starts;
  std::vector<Message> messages;
  std::vector<std::string> failing;
  std::optional<std::string> path;

  SysResult<void> start_detached(std::string_view program, const std::vector<std::string>& args,
                                 const EnvOverrides& env) override;
  std::optional<std::string> own_path() override { return path; }
  void message_box(std::string_view caption, std::string_view text) override;
};

}  // namespace nolvo::platform
