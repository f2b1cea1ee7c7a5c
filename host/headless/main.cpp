// nolvo-headless: the program with the IPC as JSON lines on standard input and output.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "host/headless/headless_host.hpp"
#include "platform/faulty_fs.hpp"
#include "platform/fs.hpp"
#include "src/lib.hpp"

int main(int argc, char** argv) {
  nolvo::log::install_stderr_sink_from_env();
  nolvo::host::headless::Options options;
  if (const char* drain = std::getenv("NOLVO_HEADLESS_DRAIN_MS")) options.drain_ms = std::atoi(drain);
  if (const char* max = std::getenv("NOLVO_HEADLESS_MAX_LINE_BYTES")) options.max_line_bytes = std::strtoull(max, nullptr, 10);
  if (const char* lines = std::getenv("NOLVO_HEADLESS_WINDOW_LINES")) options.window_lines = std::string(lines) == "1";
  if (const char* single = std::getenv("NOLVO_HEADLESS_SINGLE_INSTANCE")) options.single_instance = std::string(single) == "1";
  options.end_process = [](int code) {
    std::fflush(nullptr);
    _exit(code);
  };
  // For tests of quitting: every file-system call on this path (or below it) hangs for good.
  std::optional<nolvo::platform::FaultyFileSystem> hanging;
  std::optional<nolvo::platform::ScopedFileSystem> hanging_scope;
  // For tests of cancelling: every file-system call below this path first sleeps a millisecond,
  // or NOLVO_HEADLESS_SLOW_MS.
  const char* hang = std::getenv("NOLVO_HEADLESS_HANG_PATH");
  const char* slow = std::getenv("NOLVO_HEADLESS_SLOW_PATH");
  const char* slow_ms = std::getenv("NOLVO_HEADLESS_SLOW_MS");
  // For tests of cancelling: a file copy into this path waits until it is cancelled.
  const char* hold = std::getenv("NOLVO_HEADLESS_HOLD_COPY_PATH");
  // For tests of cancelling: every file-system call below this path waits until the file
  // NOLVO_HEADLESS_GATE_FILE exists.
  const char* gate = std::getenv("NOLVO_HEADLESS_GATE_PATH");
  const char* gate_file = std::getenv("NOLVO_HEADLESS_GATE_FILE");
  const bool gated = gate && *gate && gate_file && *gate_file;
  if ((hang && *hang) || (slow && *slow) || (hold && *hold) || gated) {
    hanging.emplace(nolvo::platform::real_fs());
    if (hang && *hang) hanging->hang_below(hang);
    if (hold && *hold) hanging->hold_copies_below(hold);
    if (gated) hanging->gate_below(gate, gate_file);
    const int delay_ms = slow_ms && *slow_ms ? std::atoi(slow_ms) : 1;
    if (slow && *slow) hanging->slow_below(slow, std::chrono::milliseconds(delay_ms));
    hanging_scope.emplace(*hanging);
  }
  nolvo::host::headless::HeadlessHost host(options);
  int code = nolvo::start_application(host, std::vector<std::string>(argv, argv + argc));
  std::fflush(nullptr);
  // Threads of the runtime and the input reader may still be parked; end without unwinding them.
  _exit(code);
}
