#pragma once
// Tests that need a display run some of their cases again in a child process under xvfb-run:
// the outer case starts this same test binary with `inner_env`=1 and a gtest filter, and
// checks the child's output. The inner cases skip themselves unless `inner_env` is set.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace nolvo::testing {

// The output of `command` run by the shell (standard output only).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Runs this test binary under xvfb-run (at most 60 s) with `inner_env`=1 and `filter`; the
// combined output, ending in "exit=<status>".
inline std::string run_inner_under_xvfb(std::string_view inner_env, std::string_view filter) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  return command_output("env " + std::string(inner_env) + "=1 timeout 60 xvfb-run -a " + self + " --gtest_filter='" +
                        std::string(filter) + "' 2>&1; echo \"exit=$?\"");
}

}  // namespace nolvo::testing
