#include "src/clipboard_source/clipboard_source.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

extern char** environ;

namespace nolvo::clipboard_source {
namespace {

using namespace std::chrono_literals;

// A `sleep` process, ended and reaped with the object.
class Sleeper {
 public:
  Sleeper() {
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  ~Sleeper() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

std::string proc_target(uint32_t pid) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

SourceProbes probes_for(std::optional<host::ForegroundWindow> window) {
  SourceProbes probes;
  probes.foreground = [window] { return window; };
  probes.own_pid = static_cast<uint32_t>(::getpid());
  return probes;
}

TEST(CaptureSource, AnotherProgramsWindowGivesTitleProcessAndIcon) {
  Sleeper sleep;
  SourceProbes probes = probes_for(host::ForegroundWindow{"  Notes ", sleep.pid()});
  std::string asked;
  probes.icon = [&](std::string_view path) -> std::optional<std::string> {
    asked = path;
    return "data:image/png;base64,iVBORw0KGgo=";
  };
  ClipboardSourceContext context = capture_foreground_window_source(probes);
  EXPECT_EQ(context.window_title, "Notes");
  EXPECT_EQ(context.process_name, "sleep");
  EXPECT_EQ(context.process_path, proc_target(sleep.pid()));
  EXPECT_FALSE(proc_target(sleep.pid()).empty());
  EXPECT_EQ(asked, proc_target(sleep.pid()));
  EXPECT_EQ(context.process_icon_url, "data:image/png;base64,iVBORw0KGgo=");
  OrderedJson json = context;
  EXPECT_EQ(json.begin().key(), "windowTitle");
  EXPECT_EQ(json.back(), "data:image/png;base64,iVBORw0KGgo=");
}

TEST(CaptureSource, OwnWindowsNoWindowAndUnreadableProcesses) {
  Sleeper gone;
  uint32_t dead = gone.pid();
  gone.end();  // reaped: its /proc entry is gone
  struct Case {
    std::optional<host::ForegroundWindow> window;
    ClipboardSourceContext expected;
  };
  uint32_t own = static_cast<uint32_t>(::getpid());
  for (const Case& c : {Case{std::nullopt, {}},
                        Case{host::ForegroundWindow{"Mine", own}, {}},
                        Case{host::ForegroundWindow{"Zero", 0}, {}},
                        Case{host::ForegroundWindow{"Locked", dead}, {"Locked", {}, {}, {}}},
                        Case{host::ForegroundWindow{" \t", dead}, {}}}) {
    EXPECT_EQ(capture_foreground_window_source(probes_for(c.window)), c.expected);
  }
  OrderedJson none = ClipboardSourceContext{};
  EXPECT_EQ(none.dump(), R"({"windowTitle":null,"processName":null,"processPath":null,"processIconUrl":null})");
}

TEST(CaptureSource, LongTitlesKeep511Units) {
  std::string title(600, 'x');
  auto context = capture_foreground_window_source(probes_for(host::ForegroundWindow{title, 1}));
  EXPECT_EQ(context.window_title, std::string(511, 'x'));
}

TEST(SourceSlot, FreshForExactlyThreeSeconds) {
  auto now = std::chrono::steady_clock::time_point{} + 100s;
  SourceSlot slot([&] { return now; });
  EXPECT_FALSE(slot.recent());
  Sleeper sleep;
  auto recorded = slot.record(probes_for(host::ForegroundWindow{"Editor", sleep.pid()}));
  EXPECT_EQ(recorded.window_title, "Editor");
  now += 3s;
  EXPECT_EQ(slot.recent(), recorded);
  EXPECT_EQ(slot.recent(), recorded);
  now += 1ns;
  EXPECT_FALSE(slot.recent());
  // An all-null capture hides the older source.
  slot.record(probes_for(host::ForegroundWindow{"Mine", static_cast<uint32_t>(::getpid())}));
  EXPECT_EQ(slot.recent(), ClipboardSourceContext{});
}

}  // namespace
}  // namespace nolvo::clipboard_source
