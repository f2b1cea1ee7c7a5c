#include "platform/process.hpp"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

using testing::TempDir;

TEST(ProcessTest, SpawnsByNameThroughPath) {
  TempDir dir;
  std::string log = dir / "argv.txt";
  testing::write_file(dir / "bin/fake-tool", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log + ".tmp' && mv '" + log + ".tmp' '" + log + "'\n");
  ASSERT_EQ(::chmod((dir / "bin/fake-tool").c_str(), 0755), 0);
  const char* old = ::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", (dir / "bin:" + saved).c_str(), 1);
  auto started = spawn_detached("fake-tool", {"shell:RecycleBinFolder", "a b; $(x)"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started) << started.error().to_string();
  std::string got;
  for (int i = 0; i < 500 && ::access(log.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  got = testing::read_file(log);
  EXPECT_EQ(got, "shell:RecycleBinFolder\na b; $(x)\n");

  auto missing = spawn_detached("no-such-program-h19", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 2u);
  EXPECT_FALSE(spawn_detached("fake-tool", {std::string("a\0b", 3)}));
}

}  // namespace
}  // namespace nolvo::platform
