// Extension commands as background tasks in process groups, and the blocking runner.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/test_wait.hpp"
#include "src/extensions/processes.hpp"
#include "testing/event_recorder.hpp"

namespace nolvo::extensions {
namespace {

using Payload = testing::EventRecorder::Payload;

// The fixed PATH lets the scripts find tools such as sleep and head, whatever environment the
// tests run in.
ExtensionCommand shell(std::string extension, std::string script) {
  return ExtensionCommand{std::move(extension), "/bin/sh", {"-c", std::move(script)}, "/usr/bin:/bin"};
}

// The progress lines of one stream, in order.
std::vector<std::string> lines_of(testing::EventRecorder& events, bool is_stderr) {
  std::vector<std::string> lines;
  for (const auto& [name, payload] : events.snapshot()) {
    if (name == "extension-command-progress" && payload["isStderr"] == is_stderr) lines.push_back(payload["line"]);
  }
  return lines;
}

// True when no living process (zombies waiting for their reaper do not count) is in `group`.
bool group_is_gone(int64_t group) {
  // Reads process states straight from /proc, so this helper depends on Linux.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // Entries that are not processes have no such file, and a process may vanish during the scan;
    // both are passed over.
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    char state = 0;
    int64_t parent = 0, pgrp = 0;
    // For "12 (a b) c) S 1 12" the text after the last parenthesis is " S 1 12", which gives state
    // S, parent 1 and group 12.
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z') return false;
  }
  return true;
}

TEST(CommandTasks, ProgressPerStreamThenCompleteWithAllOutput) {
  testing::EventRecorder events;
  auto id = start_extension_task(shell("tasks-a", "echo a; echo b >&2; printf c"), events.sink());
  ASSERT_TRUE(id) << id.error().message;
  // The thirteen digits are the start time in milliseconds, the number behind them the running
  // counter.
  EXPECT_TRUE(std::regex_match(*id, std::regex("ext-cmd-[0-9]{13}-[0-9]+"))) << *id;
  ASSERT_TRUE(events.wait_for("extension-command-complete"));
  const auto all = events.snapshot();
  // Three lines and one completion. The two streams have separate readers, so "b" may come before
  // or after "a"; order is checked within a stream.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().first, "extension-command-complete") << "complete comes last";
  EXPECT_EQ(all.back().second.dump(), Payload({{"taskId", *id}, {"code", 0}, {"stdout", "a\nc\n"}, {"stderr", "b\n"}}).dump());
  EXPECT_EQ(lines_of(events, false), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(lines_of(events, true), std::vector<std::string>{"b"});
  for (const auto& [name, payload] : all) EXPECT_EQ(payload["taskId"], *id);

  testing::EventRecorder second;
  // The carriage return is dropped from the line and the open last line gets a newline, so
  // "x\r\ny" is collected as "x\ny\n".
  auto next = start_extension_task(shell("tasks-a", "printf 'x\\r\\ny'; exit 3"), second.sink());
  ASSERT_TRUE(second.wait_for("extension-command-complete"));
  EXPECT_NE(*next, *id);
  const Payload done = second.snapshot().back().second;
  EXPECT_EQ(done["code"], 3);
  EXPECT_EQ(done["stdout"], "x\ny\n");
}

TEST(CommandTasks, CancelKillsTheWholeGroupAndStillCompletes) {
  testing::EventRecorder events;
  // The shell leads its own group, so the process id it prints with $$ is also the group id. One
  // sleep runs in the background, which shows whether a kill reaches more than the shell.
  auto id = start_extension_task(shell("tasks-b", "echo $$; sleep 100 & sleep 100"), events.sink());
  ASSERT_TRUE(id);
  // The first line must have arrived before the group id can be read from it.
  ASSERT_TRUE(events.wait_for("extension-command-progress"));
  const int64_t group = std::stoll(lines_of(events, false).at(0));
  EXPECT_FALSE(group_is_gone(group));

  // A refused cancel must leave the task registered, or the rightful owner's cancel further down
  // would fail.
  EXPECT_EQ(cancel_extension_command(*id, std::string("other")).error().message,
            "Access denied: caller extension does not match target extension");
  stop_extension_commands("other");
  EXPECT_FALSE(group_is_gone(group)) << "another extension stops nothing of this one";

  ASSERT_TRUE(cancel_extension_command(*id, std::string("tasks-b")));
  ASSERT_TRUE(events.wait_for("extension-command-complete"));
  EXPECT_EQ(events.snapshot().back().second["code"], -1) << "a signal death";
  // Polled, because the completion follows the shell's end and the background sleep may take a
  // moment longer to disappear.
  EXPECT_TRUE(runtime::testing::eventually([&] { return group_is_gone(group); })) << "the background sleep went too";

  // The first cancel removed the owner entry. A named caller is now told that the task is unknown,
  // while a call without a caller succeeds.
  EXPECT_EQ(cancel_extension_command(*id, std::string("tasks-b")).error().message,
            "Access denied: command task not found");
  EXPECT_TRUE(cancel_extension_command(*id, std::nullopt));
}

TEST(CommandTasks, StopAllOfOneExtension) {
  testing::EventRecorder events;
  ASSERT_TRUE(start_extension_task(shell("tasks-c", "sleep 100"), events.sink()));
  ASSERT_TRUE(start_extension_task(shell("tasks-c", "sleep 100"), events.sink()));
  stop_extension_commands("tasks-c");
  // Both tasks report to one recorder, so two completions prove that both were stopped.
  EXPECT_TRUE(events.wait_for("extension-command-complete", 2));
}

// After the invalid byte the script writes 200000 more bytes, more than a Linux pipe holds by
// default. A reader that stopped reading would block the program, and a closed pipe would end it
// with SIGPIPE instead of code 0.
TEST(CommandTasks, NonUtf8LineEndsThatStreamOnly) {
  testing::EventRecorder events;
  ASSERT_TRUE(start_extension_task(
      shell("tasks-d", "printf 'ok\\n\\377\\nafter\\n'; echo err >&2; head -c 200000 /dev/zero; exit 0"),
      events.sink()));
  ASSERT_TRUE(events.wait_for("extension-command-complete"));
  EXPECT_EQ(lines_of(events, false), std::vector<std::string>{"ok"});
  // Each reader has its own `reporting` flag, so the bad line on standard output does not silence
  // standard error.
  EXPECT_EQ(lines_of(events, true), std::vector<std::string>{"err"});
  const Payload done = events.snapshot().back().second;
  EXPECT_EQ(done["code"], 0) << "the pipe was drained: no SIGPIPE";
  EXPECT_EQ(done["stdout"], "ok\n");
}

TEST(CommandTasks, LingeringDescendantDoesNotHoldTheCompletion) {
  testing::EventRecorder events;
  // The background subshell keeps both pipes open long after the task's own process ended.
  ASSERT_TRUE(start_extension_task(shell("tasks-e", "echo $$; (sleep 0.3; echo late; sleep 600) &"), events.sink(),
                                   CommandTaskTiming{std::chrono::milliseconds(100)}));
  // The pipes close only when the descendant ends, which the test does below: a completion that
  // waited for them would not come before the wait gives up.
  ASSERT_TRUE(events.wait_for("extension-command-complete", 1, std::chrono::seconds(120)));
  // The shell has exited, but its number remains the group id as long as the subshell is in the
  // group.
  const int64_t group = std::stoll(lines_of(events, false).at(0));
  EXPECT_FALSE(group_is_gone(group)) << "the descendant still holds the pipes";
  // "late" is written 0.3 s after the subshell starts, so a wait of 0.5 s gives a wrongly reported
  // line time to show up as the last event.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // "late" is written meanwhile
  const auto all = events.snapshot();
  EXPECT_EQ(all.back().first, "extension-command-complete") << "nothing is reported after the completion";
  // The first event is the line with the group id. The collected text equals that line alone, so
  // "late" did not get in.
  EXPECT_EQ(all.back().second["stdout"], all.front().second["line"].get<std::string>() + "\n");
  // The task left the registry when its shell ended, so a cancel would no longer find it; the
  // group is killed directly.
  EXPECT_TRUE(terminate_process_tree(group));
  EXPECT_TRUE(runtime::testing::eventually([&] { return group_is_gone(group); }));
}

TEST(CommandTasks, StartFailure) {
  testing::EventRecorder events;
  // The program file does not exist, so the start itself must fail and hand out no task id.
  auto r = start_extension_task(ExtensionCommand{"tasks-f", "/nonexistent/prog", {}, ""}, events.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Command execution failed: ")) << r.error().message;
}

}  // namespace
}  // namespace nolvo::extensions

namespace nolvo::extensions {
namespace {

TEST(BlockingRunner, LossyOutputExitCodeAndBothPipesDrained) {
  // The blocking runner keeps the output as written: the carriage return stays and no newline is
  // added, unlike with background tasks. Just the invalid byte changes, into U+FFFD.
  auto run = run_extension_program(shell("runner", "printf 'a\\r\\nb\\377'; exit 3"));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(to_json(*run), Payload::parse(R"({"code":3,"stdout":"a\r\nb\uFFFD","stderr":""})"));

  // Writes 1 MiB to one stream and then 1 MiB to the other. A runner that left standard error
  // unread until the end would hang, as the program would block on the full pipe.
  auto big = run_extension_program(shell("runner", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->stdout_text.size(), 1048576u);
  EXPECT_EQ(big->stderr_text.size(), 1048576u);

  // The shell kills itself, so there is no exit status to pass on and the code is -1.
  EXPECT_EQ(run_extension_program(shell("runner", "kill -9 $$"))->code, -1);
  // With the null device as input, `read` meets the end at once and x stays empty; an inherited
  // terminal could make this wait.
  EXPECT_EQ(run_extension_program(shell("runner", "read x; echo \"[$x]\""))->stdout_text, "[]\n") << "no input";
  EXPECT_TRUE(run_extension_program(ExtensionCommand{"runner", "/nonexistent", {}, ""})
                  .error()
                  .message.starts_with("Command execution failed: "));
}

}  // namespace
}  // namespace nolvo::extensions
