/*
 * Checks how an item is opened with a chosen program, a registered handler or the default.
 * Programs are real shell scripts in a temporary folder that append what they were given to a log,
 * which the tests poll because a launched program runs on its own. The shell and the associations
 * are fakes, and the tests read back the calls these recorded. Failing cases compare the error
 * text, which also shows which check ran first.
 */
#include "src/open_with/opening.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::open_with {
namespace {

using platform::AssocFilter;

// A program that writes each argument on a line of its own, in brackets, then "--".
std::string recording_program(const testing::TempDir& dir, const std::string& name) {
  std::string path = dir / name;
  // Both redirections append, so the log holds one record per run, with the closing "--" as the
  // last thing written.
  testing::write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" + path +
                                ".log'\nprintf 'cwd=%s\\n--\\n' \"$PWD\" >> '" + path + ".log'\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// The log of a detached program, once it has ended its record.
std::string wait_for_log(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      std::string text = testing::read_file(path);
      // A log seen halfway through writing lacks the closing line, so it is read again after the
      // pause. 500 rounds of 10 ms make a wait of about five seconds.
      if (text.ends_with("--\n")) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "(no record)";
}

struct Env {
  platform::FakeShellNamespace shell;
  platform::FakeAssociations associations;
  OpeningEnv env() { return OpeningEnv{shell, associations}; }
};

TEST(ProgramArguments, PlaceholdersReplacedOrItemAppended) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
  };
  // A quoted placeholder is replaced together with its quotes, and a bare %1 in the same argument
  // then stays: -a"%1"-%1 gives -a/d/a b.txt-%1. Without quotes both %1 of a pair are replaced,
  // and with no placeholder in the list the item goes last.
  const Case cases[] = {
      {{}, {"/d/a b.txt"}},
      {{"--new-window", "%1"}, {"--new-window", "/d/a b.txt"}},
      {{"--quiet"}, {"--quiet", "/d/a b.txt"}},
      {{"\"%1\""}, {"/d/a b.txt"}},
      {{"--pair=%1,%1"}, {"--pair=/d/a b.txt,/d/a b.txt"}},
      {{"-a\"%1\"-%1"}, {"-a/d/a b.txt-%1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program_arguments(c.arguments, "/d/a b.txt"), c.expected);
  }
}

TEST(OpenWithProgram, StartsTheProgramDetachedInTheItemsFolder) {
  testing::TempDir dir;
  std::string item = dir / "a b.txt";
  testing::write_file(item, "x");
  struct Case {
    std::vector<std::string> arguments;
    std::string received;  // one bracketed line per argument
  };
  const Case cases[] = {
      {{"--new-window", "%1"}, "[--new-window]\n[" + item + "]\n"},
      {{"--quiet"}, "[--quiet]\n[" + item + "]\n"},
      {{"\"%1\""}, "[" + item + "]\n"},
      {{"--pair=%1:%1"}, "[--pair=" + item + ":" + item + "]\n"},
  };
  Env e;
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a script of its own, since a shared log would start with the records of
    // earlier cases and the whole text is compared.
    std::string program = recording_program(dir, "viewer" + std::to_string(n++));
    ASSERT_TRUE(open_with_program(e.env(), item, program, c.arguments));
    EXPECT_EQ(wait_for_log(program + ".log"), c.received + "cwd=" + dir.path() + "\n--\n");
  }
}

TEST(OpenWithProgram, HandlerFirstWithoutArgumentsThenProgramOrNotFound) {
  testing::TempDir dir;
  std::string item = dir / "a.txt";
  testing::write_file(item, "x");
  Env e;
  e.associations.add_handler(".txt", AssocFilter::kNone, {"Viewer", "Pkg_x!App", std::nullopt, {}});
  e.shell.add_item(item, platform::ItemId{item});
  ASSERT_TRUE(open_with_program(e.env(), item, "pkg_x!app", {}));
  EXPECT_EQ(e.associations.invoked(), std::vector<std::string>{"Pkg_x!App:" + item});

  // With arguments the handler is never asked, and an id is no program file.
  std::vector<std::string> arguments{"%1"};
  EXPECT_EQ(open_with_program(e.env(), item, "Pkg_x!App", arguments).error().message, "Program not found: Pkg_x!App");
  EXPECT_EQ(open_with_program(e.env(), item, "/no/such/program", {}).error().message,
            "Program not found: /no/such/program");
  EXPECT_EQ(open_with_program(e.env(), dir / "missing.txt", "/bin/true", {}).error().message,
            "File not found: " + (dir / "missing.txt"));
  EXPECT_EQ(e.associations.invoked().size(), 1u);
}

TEST(InvokeAssocHandler, FailuresAreNamed) {
  testing::TempDir dir;
  testing::write_file(dir / "README", "x");
  testing::write_file(dir / "a.txt", "x");
  Env e;
  // No handler "x" is registered either, so this message shows that the extension is checked
  // before the lookup.
  EXPECT_EQ(invoke_assoc_handler(e.env(), "x", dir / "README").error().message, "File has no extension");
  EXPECT_EQ(invoke_assoc_handler(e.env(), "x", dir / "a.txt").error().message, "Handler 'x' not found");
  e.associations.add_handler(".txt", AssocFilter::kRecommended,
                             {"Viewer", "v.desktop", std::nullopt,
                              std::unexpected(platform::ComError{0x80004005, "Unspecified error"})});
  e.shell.add_item(dir / "a.txt", platform::ItemId{dir / "a.txt"});
  // "VIEWER" matches the display name, not the id v.desktop, with case ignored. The handler's own
  // error text and code end up in the message.
  EXPECT_EQ(invoke_assoc_handler(e.env(), "VIEWER", dir / "a.txt").error().message,
            "Failed to invoke handler: Unspecified error (0x80004005)");
}

TEST(OpenWithDefault, ShellFirstThenCmdWithExactArguments) {
  testing::TempDir dir;
  std::string item = dir / "a.txt";
  testing::write_file(item, "x");
  std::string cmd = recording_program(dir, "cmd");
  // With only this folder in PATH, `cmd` resolves to the recording script, which needs nothing
  // from PATH itself: it names /bin/sh in full and uses shell built-ins.
  testing::ScopedEnv path("PATH", dir.path());
  Env e;

  ASSERT_TRUE(open_with_default(e.env(), item));
  ASSERT_TRUE(open_with_default(e.env(), dir.path()));
  std::vector<platform::ShellExecuteRequest> executed = e.shell.executed();
  ASSERT_EQ(executed.size(), 2u);
  EXPECT_EQ(executed[0], (platform::ShellExecuteRequest{"", item, "", dir.path()}));
  EXPECT_EQ(executed[1], (platform::ShellExecuteRequest{"explore", dir.path(), "", dir.path()}));

  e.shell.set_execute_result(std::unexpected(platform::ComError{0x80070483, "No application is associated"}));
  ASSERT_TRUE(open_with_default(e.env(), item));
  std::string log = wait_for_log(cmd + ".log");
  // `start` takes a first quoted argument as the window title, so the empty one keeps the path
  // from being read as a title.
  EXPECT_TRUE(log.starts_with("[/C]\n[start]\n[]\n[/D]\n[" + dir.path() + "]\n[" + item + "]\ncwd=")) << log;

  EXPECT_EQ(open_with_default(e.env(), "/no/such/dir/../x").error().message, "Path not found: /no/such/dir/../x");
  // The shell still refuses, and now `cmd` can't be found either, so the launch error is answered.
  testing::ScopedEnv empty_path("PATH", dir / "empty");
  EXPECT_EQ(open_with_default(e.env(), item).error().message,
            "Failed to open path: The system cannot find the file specified. (os error 2)");
}

}  // namespace
}  // namespace nolvo::open_with
