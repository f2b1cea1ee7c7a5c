#pragma once
// Programs started from a raw parameter text, as Windows passes a command line to a program. The
// Linux backend splits the text into arguments by the rules of the Microsoft C runtime, so a
// program receives exactly the arguments that were quoted for it.

#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::platform {

// The arguments of a parameter text, split the way the Microsoft C runtime splits what follows
// the program name: blanks (space, tab) outside double quotes separate; 2n backslashes before a
// double quote give n and the quote toggles quoting, 2n+1 give n and a literal quote; other
// backslashes are literal; inside quotes a doubled quote is one literal quote.
std::vector<std::string> split_command_line(std::string_view params);

class CommandLineSpawner {
 public:
  virtual ~CommandLineSpawner() = default;
  // Starts `file` (found by name through PATH) with the arguments of `params`, in `cwd` (this
  // process's folder when empty), and does not wait for it. Fails when it cannot be started
  // (2 when not found). Callable from any thread.
  virtual SysResult<void> spawn_command_line(std::string_view file, std::string_view params, std::string_view cwd) = 0;
};

// The spawner on platform::spawn_command_line.
CommandLineSpawner& real_command_line_spawner();

// A spawner for tests: records each start and answers the scripted outcome (success by default).
class RecordingCommandLineSpawner : public CommandLineSpawner {
 public:
  struct Launch {
    std::string file;
    std::string params;
    std::string cwd;
    friend bool operator==(const Launch&, const Launch&) = default;
  };

  void fail_with(SysError error);
  SysResult<void> spawn_command_line(std::string_view file, std::string_view params, std::string_view cwd) override;
  std::vector<Launch> launches() const;

 private:
  mutable Mutex mu_;  // guards both members
  std::vector<Launch> launches_ NOLVO_GUARDED_BY(mu_);
  SysError failure_ NOLVO_GUARDED_BY(mu_){};  // code 0: starts succeed
};

}  // namespace nolvo::platform
