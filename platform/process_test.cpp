/*
 * Starts real children and checks what they leave behind: a log file, captured output, an exit
 * status or a freed process id. The programs are mostly small shell scripts written into a
 * temporary folder, either reached through a changed PATH or named by their full path. Detached
 * children can only be observed through files, while run_and_wait hands its results back directly.
 */
#include "platform/process.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
  // The script writes to a .tmp name and then renames it, so the log appears only once it is
  // complete and the loop below cannot see half of it.
  testing::write_file(dir / "bin/fake-tool", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log + ".tmp' && mv '" + log + ".tmp' '" + log + "'\n");
  ASSERT_EQ(::chmod((dir / "bin/fake-tool").c_str(), 0755), 0);
  const char* old = ::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", (dir / "bin:" + saved).c_str(), 1);
  auto started = spawn_detached("fake-tool", {"shell:RecycleBinFolder", "a b; $(x)"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started) << started.error().to_string();
  std::string got;
  // Nothing signals the end of a detached child, so poll for up to 500 x 10 ms, about five
  // seconds.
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

// A shell script `dir/name` made executable.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir / name;
  testing::write_file(path, "#!/bin/sh\n" + body);
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

TEST(RunAndWaitTest, FeedsInputAndKeepsBothOutputsApart) {
  TempDir dir;
  std::string echo = script(dir, "echo-input", "read line; printf 'out:%s|%s' \"$line\" \"$1\"; printf 'err' >&2; exit 3\n");
  auto run = run_and_wait(echo, {"a b"}, "pw\n");
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(run->exit_status, 3u);
  EXPECT_EQ(run->stdout, "out:pw|a b");
  EXPECT_EQ(run->stderr, "err");
}

TEST(RunAndWaitTest, DrainsLargeOutputsWhileTheChildIgnoresItsInput) {
  TempDir dir;
  // Each stream writes far more than a pipe holds and the input is never read.
  std::string noisy = script(dir, "noisy", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2\n");
  // Writing this whole mebibyte before reading would hang: the child would block on its own full
  // output pipe while the parent blocks on the input.
  std::string input(1 << 20, 'x');
  auto run = run_and_wait(noisy, {}, input);
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(run->exit_status, 0u);
  EXPECT_EQ(run->stdout.size(), 300000u);
  EXPECT_EQ(run->stderr.size(), 200000u);
}

TEST(RunAndWaitTest, SignalAndMissingProgram) {
  TempDir dir;
  std::string killed = script(dir, "killed", "kill -9 $$\n");
  auto run = run_and_wait(killed, {}, {});
  ASSERT_TRUE(run);
  // $$ is the script's own shell, so SIGKILL gives 128 + 9 = 137.
  EXPECT_EQ(run->exit_status, 128u + 9u);

  auto missing = run_and_wait("no-such-program-h43", {}, "secret\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "The system cannot find the file specified. (os error 2)");
}

TEST(ProcessExistsTest, RunningEndedAndImpossibleIds) {
  EXPECT_TRUE(process_exists(static_cast<uint32_t>(::getpid())));
  EXPECT_TRUE(process_exists(1));  // always there, whether or not this process may signal it
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // After waitpid the child is not even a zombie, so its id is free.
  EXPECT_FALSE(process_exists(static_cast<uint32_t>(child)));
  EXPECT_FALSE(process_exists(0));
  // As a pid_t this is -1, which kill() takes as many processes rather than one id.
  EXPECT_FALSE(process_exists(0xFFFFFFFFu));
}

}  // namespace
}  // namespace nolvo::platform
