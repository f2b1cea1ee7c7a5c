/*
 * Splits a raw parameter text into arguments and provides two spawners behind one interface: one
 * forwards each start to the platform call, the other starts nothing and keeps the texts in
 * memory. The splitter holds no state between calls; the recorder guards its list and scripted
 * failure with one mutex.
 */
#include "platform/command_line.hpp"

#include "base/mutex.hpp"
#include "platform/process.hpp"

namespace nolvo::platform {

std::vector<std::string> split_command_line(std::string_view params) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = params.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < n && blank(params[i])) ++i;
    // Blanks at the end add no argument, but a bare pair of quotes enters the loop below and
    // yields an empty one.
    if (i == n) return args;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(params[i]))) {
      char c = params[i];
      if (c == '\\') {
        size_t run = params.find_first_not_of('\\', i);
        if (run == std::string_view::npos) run = n;
        size_t count = run - i;
        if (run < n && params[run] == '"') {
          arg.append(count / 2, '\\');
          // With three backslashes before a quote, count / 2 adds one, and the odd one left makes
          // the quote literal without toggling quoting.
          if (count % 2 == 1) {
            arg += '"';
            i = run + 1;
          } else {
            i = run;  // the quote is read next, as a quote
          }
        } else {
          arg.append(count, '\\');
          i = run;
        }
      } else if (c == '"') {
        // Quoting stays on after the pair, so blanks that follow still belong to this argument.
        if (quoted && i + 1 < n && params[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    args.push_back(std::move(arg));
  }
}

namespace {

class RealCommandLineSpawner : public CommandLineSpawner {
 public:
  SysResult<void> spawn_command_line(std::string_view file, std::string_view params, std::string_view cwd) override {
    // The qualified name is needed: unqualified, the call would find this member and recurse
    // forever.
    return platform::spawn_command_line(file, params, cwd);
  }
};

}  // namespace

CommandLineSpawner& real_command_line_spawner() {
  static RealCommandLineSpawner spawner;
  return spawner;
}

void RecordingCommandLineSpawner::fail_with(SysError error) {
  MutexLock lock(&mu_);
  failure_ = error;
}

SysResult<void> RecordingCommandLineSpawner::spawn_command_line(std::string_view file, std::string_view params,
                                                                std::string_view cwd) {
  MutexLock lock(&mu_);
  launches_.push_back({std::string(file), std::string(params), std::string(cwd)});
  // The launch is already recorded, so failed starts appear in launches() too.
  if (failure_.code != 0) return std::unexpected(failure_);
  return {};
}

std::vector<RecordingCommandLineSpawner::Launch> RecordingCommandLineSpawner::launches() const {
  MutexLock lock(&mu_);
  return launches_;
}

}  // namespace nolvo::platform
