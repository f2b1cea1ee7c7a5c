/*
 * Covers the settings lookup, the profile filter and the detection. The fixture runs the real
 * TerminalSystem against a temporary LOCALAPPDATA and a scripted `where`, so its tests write
 * settings and set the script before they call the code. They then compare ids and names, or the
 * log of `where` calls. Tests that need no machine state use parsed JSON or a TerminalSystem with
 * two fake functions.
 */
#include "src/terminals/internal/windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/file_icons.hpp"
#include "src/system_icons/icon_loader.hpp"
#include "testing/fake_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::terminals {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Ids = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kStable = kSettingsSuffixes[0];
constexpr std::string_view kPreview = kSettingsSuffixes[1];

// TerminalInfo declares no equality, so the lists are compared as pairs, which have one.
Ids ids_of(const std::vector<TerminalInfo>& terminals) {
  Ids ids;
  for (const TerminalInfo& t : terminals) ids.emplace_back(t.id, t.name);
  return ids;
}

// The real system with LOCALAPPDATA at a fixture folder and a fake `where` first on PATH.
class TerminalsOnThisMachine : public ::testing::Test {
 protected:
  void write_settings(std::string_view suffix, std::string_view text) {
    testing::write_file(local_.path() + std::string(suffix), text);
  }

  // Members are built in the order of declaration: both folders must come before the fake program
  // and the variables that use their paths.
  testing::TempDir local_;
  testing::TempDir bin_;
  testing::FakeProgram where_{bin_.path(), "where"};
  testing::ScopedEnv local_app_data_{"LOCALAPPDATA", local_.path()};
  // The old PATH stays behind the fake so that a script can still find commands such as `sleep`.
  testing::ScopedEnv path_{"PATH", bin_.path() + ":" + std::string(std::getenv("PATH"))};
  platform::FakeFileIconProvider provider_;
  // system_ keeps a reference to this loader, so it has to be declared before system_.
  system_icons::IconLoader loader_{provider_};
  // A short limit keeps the time-out test fast; the fake sleeps far past it.
  TerminalSystem system_ = real_terminal_system(loader_, 300ms);
};

TEST_F(TerminalsOnThisMachine, StableSettingsDecideEvenWhenInvalid) {
  write_settings(kPreview, R"({"from": "preview"})");
  EXPECT_EQ(read_windows_terminal_profiles(system_), json::parse(R"({"from":"preview"})"));

  write_settings(kStable, "\xFF not UTF-8");  // unreadable as text: skipped
  EXPECT_EQ(read_windows_terminal_profiles(system_), json::parse(R"({"from":"preview"})"));

  // The comment and the trailing comma are accepted, so the file is read as JSONC and not as
  // strict JSON.
  write_settings(kStable, "// stable\n{\"from\": \"stable\",}");
  EXPECT_EQ(read_windows_terminal_profiles(system_), json::parse(R"({"from":"stable"})"));

  // The valid preview file is still there, yet nothing comes back: stable text that is UTF-8 but
  // broken ends the search.
  write_settings(kStable, "{\"from\": \"stable\", // broken\n]");
  EXPECT_FALSE(read_windows_terminal_profiles(system_));
}

TEST_F(TerminalsOnThisMachine, UnpackagedSettingsAreTheLastPlace) {
  EXPECT_FALSE(read_windows_terminal_profiles(system_));
  write_settings(kSettingsSuffixes[3], "[]");
  EXPECT_EQ(read_windows_terminal_profiles(system_), json::array());
  // The third place is tried before the fourth, so this object wins over the array, which still
  // exists.
  write_settings(kSettingsSuffixes[2], "{}");
  EXPECT_EQ(read_windows_terminal_profiles(system_), json::object());
}

TEST(TerminalSettings, NoLocalAppDataOpensNoFile) {
  TerminalSystem system;
  system.get_env = [](const char*) { return std::nullopt; };
  int reads = 0;
  system.read_file = [&reads](std::string_view, size_t) -> std::optional<std::string> {
    ++reads;
    // This text would parse, so a lookup that went on without the variable would fail both checks
    // below.
    return "{}";
  };
  EXPECT_FALSE(read_windows_terminal_profiles(system));
  EXPECT_EQ(reads, 0);
}

TEST(TerminalSettings, VisibleProfiles) {
  // Four of the eight elements remain. The boolean true, the missing name, the numeric name and
  // the bare string drop out; "true" and 1 do not hide a profile, and equal names are both kept.
  json settings = json::parse(R"({"profiles": {"list": [
      {"name": "PowerShell"},
      {"name": "Azure", "hidden": true},
      {"name": "Old", "hidden": "true"},
      {"guid": "{0caa0dad-35be-5f56-a8ff-afceeeaa6101}"},
      {"name": 7, "guid": "{61c54bbd-c2c6-5271-96e7-009a87ff44bf}"},
      "not a profile",
      {"name": "Ubuntu", "hidden": false},
      {"name": "PowerShell", "hidden": 1}]}})");
  std::vector<std::string> names;
  for (const WtProfile& p : visible_wt_profiles(settings)) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"PowerShell", "Old", "Ubuntu", "PowerShell"}));

  // Each text stops at a different check: `profiles` is an array, `list` is an object, `profiles`
  // is missing, the settings are no object.
  for (const char* text : {R"({"profiles": []})", R"({"profiles": {"list": {}}})", R"({})", "[]"}) {
    EXPECT_TRUE(visible_wt_profiles(json::parse(text)).empty()) << text;
  }
}

TEST_F(TerminalsOnThisMachine, VisibleProfilesReplaceTheFixedList) {
  // Detection looks only at the exit status of `where`; the printed path plays no part.
  where_.script("C:\\Users\\Ann\\AppData\\Local\\Microsoft\\WindowsApps\\wt.exe\r\n");
  write_settings(kStable, R"({"profiles": {"list": [
      {"name": "Windows PowerShell", "guid": "{61c54bbd-c2c6-5271-96e7-009a87ff44bf}"},
      {"name": "Azure Cloud Shell", "hidden": true},
      {"name": " Ubuntu "},
      {"guid": "{0caa0dad-35be-5f56-a8ff-afceeeaa6101}", "hidden": false},
  ]}})");
  // The spaces around " Ubuntu " survive in both the id and the name, so the prefix can be cut off
  // to get the exact profile name.
  EXPECT_EQ(ids_of(detect_terminals(system_)),
            (Ids{{"wt-profile:Windows PowerShell", "Windows PowerShell"}, {"wt-profile: Ubuntu ", " Ubuntu "}}));
  EXPECT_EQ(where_.log(), "wt\n");  // no look for PowerShell 7
}

TEST_F(TerminalsOnThisMachine, HiddenProfilesOnlyGiveTheFixedList) {
  // Succeeds for wt and fails for pwsh, so the fixed list has two entries.
  where_.script("", 0, "[ \"$1\" = pwsh ] && exit 1");
  write_settings(kStable, R"({"profiles": {"list": [{"name": "A", "hidden": true}]}})");
  EXPECT_EQ(ids_of(detect_terminals(system_)), (Ids{{"powershell", "Windows PowerShell"}, {"cmd", "Command Prompt"}}));

  // The string "true" is not the boolean, so the same profile now replaces the fixed list.
  write_settings(kStable, R"({"profiles": {"list": [{"name": "A", "hidden": "true"}]}})");
  EXPECT_EQ(ids_of(detect_terminals(system_)), (Ids{{"wt-profile:A", "A"}}));
}

TEST_F(TerminalsOnThisMachine, PowerShell7OnlyWhenWhereFindsItInTime) {
  // The reverse script: wt is not found and pwsh is, so both lookups appear in the log, in that
  // order.
  where_.script("", 1, "[ \"$1\" = pwsh ] && exit 0");
  const Ids fixed{{"powershell", "Windows PowerShell"}, {"cmd", "Command Prompt"}};
  Ids with_pwsh = fixed;
  with_pwsh.emplace_back("pwsh", "PowerShell 7");
  EXPECT_EQ(ids_of(detect_terminals(system_)), with_pwsh);
  EXPECT_EQ(where_.log(), "wt\npwsh\n");

  // A "where" that would find it only after 5 s: the list comes without it, so it was not awaited.
  where_.script("", 1, "[ \"$1\" = pwsh ] && exec sleep 5");
  EXPECT_EQ(ids_of(detect_terminals(system_)), fixed);
}

TEST_F(TerminalsOnThisMachine, NoWhereGivesTheFixedList) {
  testing::TempDir empty;
  testing::ScopedEnv no_where("PATH", empty.path());
  // The visible profile must not show up, because without a successful `where wt` the settings are
  // not used.
  write_settings(kStable, R"({"profiles": {"list": [{"name": "A"}]}})");
  EXPECT_EQ(ids_of(detect_terminals(system_)), (Ids{{"powershell", "Windows PowerShell"}, {"cmd", "Command Prompt"}}));
}

}  // namespace
}  // namespace nolvo::terminals
