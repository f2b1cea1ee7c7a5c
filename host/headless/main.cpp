// nolvo-headless: the program with the IPC as JSON lines on standard input and output.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/headless/headless_host.hpp"
#include "src/lib.hpp"

int main(int argc, char** argv) {
  nolvo::host::headless::Options options;
  if (const char* drain = std::getenv("NOLVO_HEADLESS_DRAIN_MS")) options.drain_ms = std::atoi(drain);
  if (const char* max = std::getenv("NOLVO_HEADLESS_MAX_LINE_BYTES")) options.max_line_bytes = std::strtoull(max, nullptr, 10);
  if (const char* lines = std::getenv("NOLVO_HEADLESS_WINDOW_LINES")) options.window_lines = std::string(lines) == "1";
  if (const char* single = std::getenv("NOLVO_HEADLESS_SINGLE_INSTANCE")) options.single_instance = std::string(single) == "1";
  nolvo::host::headless::HeadlessHost host(options);
  int code = nolvo::start_application(host, std::vector<std::string>(argv, argv + argc));
  std::fflush(nullptr);
  // Threads of the runtime and the input reader may still be parked; end without unwinding them.
  _exit(code);
}
