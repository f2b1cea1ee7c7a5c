#pragma once
// Tests that need a display run some of their cases again in a child process under xvfb-run:
// the outer case starts this same test binary with `inner_env`=1 and a gtest filter, and
// checks the child's output. The inner cases skip themselves unless `inner_env` is set.

#include <gtest/gtest.h>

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

// The outer case's check: xvfb-run is installed, and the inner cases matching `filter` all pass
// (`passed` is gtest's count line, "1 test" or "3 tests"), none skipped, the child ending with 0.
inline void expect_inner_run_passes(std::string_view inner_env, std::string_view filter, std::string_view passed) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is not installed (./scripts/setup)";
  const std::string out = run_inner_under_xvfb(inner_env, filter);
  EXPECT_NE(out.find("[  PASSED  ] " + std::string(passed)), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

}  // namespace nolvo::testing
