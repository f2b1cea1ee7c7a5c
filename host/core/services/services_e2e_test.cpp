// The shell's services through the headless host.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "config/access_control.hpp"
#include "host/core/services/service.hpp"
#include "imaging/png.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::host::services {
namespace {

using nolvo::testing::HeadlessClient;
using nolvo::testing::TempDir;
using Json = HeadlessClient::Json;

// A headless process of its own link of the binary, so its data folder is a fresh one.
class Instance {
 public:
  // The members are initialised before this body runs, so dir and bin are already set.
  Instance() {
    ::mkdir((dir / "bin").c_str(), 0755);
    // A hard link gives the program a path of its own without copying it. Linking fails across
    // file systems, for instance, and then the bytes are copied instead and the copy made
    // executable.
    if (::link(NOLVO_HEADLESS_BIN, bin.c_str()) != 0) {
      nolvo::testing::write_file(bin, nolvo::testing::read_file(NOLVO_HEADLESS_BIN));
      ::chmod(bin.c_str(), 0755);
    }
  }
  // Can be called repeatedly: each process runs from the same path and so finds the data the one
  // before it left.
  std::unique_ptr<HeadlessClient> start() const {
    return std::make_unique<HeadlessClient>(bin, std::vector<std::string>{"NOLVO_HEADLESS_WINDOW_LINES=1"});
  }
  // The data folder lies beside the linked binary. An empty name gives the folder itself, with a
  // trailing slash.
  std::string data(std::string_view name) const { return dir / ("bin/nolvo-file-manager-data/" + std::string(name)); }

  TempDir dir;
  // Must stay below dir, because members are initialised in order of declaration and this one is
  // built from it.
  std::string bin = dir / "bin/nolvo-headless";
};

// Sends one command as the given window and waits for the answer carrying the same id. Gives null
// when no answer comes, which the two helpers below turn into a test failure.
Json call(HeadlessClient& client, const std::string& cmd, const Json& payload, const std::string& window = "main") {
  // Shared by the tests of this program, so an id is not used twice even when one test talks to
  // several processes.
  static int next_id = 5000;
  int id = next_id++;
  client.send({{"op", "invoke"}, {"id", id}, {"cmd", cmd}, {"window", window}, {"payload", payload}});
  auto r = client.response(id);
  return r ? *r : Json();
}

// Gives the error text of a refused call. A success or a missing answer comes back as "<ok: ...>",
// so a comparison with the expected error fails and prints what arrived instead.
std::string error_of(const Json& response) {
  if (!response.is_object() || response.value("ok", true)) return "<ok: " + response.dump() + ">";
  return response["error"].get<std::string>();
}

// Gives the value of a successful call and records a failure otherwise. The test goes on after
// that, so a caller that cannot work with null has to assert on the result itself.
Json value_of(const Json& response) {
  if (!response.is_object()) {
    ADD_FAILURE() << "no answer: " << response.dump();
    return Json();
  }
  EXPECT_TRUE(response.value("ok", false)) << response.dump();
  // An answer without a value reads as null, the same as one whose value is null.
  return response.value("value", Json());
}

// The first line seen so far (or read next) with `op`, null when none comes. Lines written before
// an answer are among those seen.
Json line_with_op(HeadlessClient& client, std::string_view op) {
  // Looks from the oldest line on, so a second search for the same op finds the same line again.
  // Tests that expect several such lines go through them on their own.
  for (const auto& line : client.seen()) {
    if (line.value("op", "") == op) return line;
  }
  // The five seconds apply to each line, not to the whole search.
  while (auto line = client.next(std::chrono::seconds(5))) {
    if (line->value("op", "") == op) return *line;
  }
  return Json();
}

// Checks the access tables against the handler tables without starting a host: a command that is
// granted must also be found by find_command.
TEST(ShellServices, EveryGrantedCommandHasAHandler) {
  config::AccessTables tables = config::build_access_tables();
  // Pins the number of granted commands, so granting or withdrawing one means changing this figure
  // as well.
  ASSERT_EQ(tables.allowed.size(), 141u);
  for (const auto& [name, grants] : tables.allowed) {
    // Takes a wire name such as "plugin:store|get" apart into the service "store" and the command
    // "get", the two keys of the lookup.
    auto split = config::split_service_command(name);
    ASSERT_TRUE(split) << name;
    EXPECT_NE(find_command(split->service, split->command), nullptr) << name;
  }
}

// Calls the granted commands one by one in a running host, nearly all without arguments. Errors
// about arguments are fine here; what counts is that an answer comes and that it does not say the
// command is unavailable.
TEST(ShellServices, NoGrantedCommandAnswersNotAvailable) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // A window that close and destroy can be aimed at, so that the walk does not take away the one
  // it calls from.
  client.send({{"op", "window"}, {"label", "scratch"}, {"set", {{"visible", true}, {"width", 10}, {"height", 10}}}});
  config::AccessTables tables = config::build_access_tables();
  for (const auto& [name, grants] : tables.allowed) {
    // The windows that stay are not closed by the walk.
    Json payload = Json::object();
    if (name == "plugin:window|close" || name == "plugin:window|destroy") payload = {{"label", "scratch"}};
    // The caller matters: a command that takes its window from Args::label() acts on "print-view"
    // here, as no label is passed.
    Json r = call(client, name, payload, "print-view");
    // Stops at the first silent command, rather than waiting for an answer to each one that
    // follows.
    ASSERT_TRUE(r.is_object()) << name << " was not answered";
    if (!r.value("ok", false)) {
      std::string error = error_of(r);
      EXPECT_EQ(error.find("not available in this build"), std::string::npos) << name << ": " << error;
      EXPECT_FALSE(error.empty()) << name;
    }
  }
  // Commands of other desktops and the service a portable build does not register say so.
  EXPECT_EQ(error_of(call(client, "plugin:menu|set_as_app_menu", {{"rid", 1}})),
            "plugin:menu|set_as_app_menu is not supported on this platform");
  // not_supported() quotes the full wire name, whereas argument errors quote the bare command
  // name.
  EXPECT_EQ(error_of(call(client, "plugin:tray|set_icon_as_template", {{"rid", 1}})),
            "plugin:tray|set_icon_as_template is not supported on this platform");
  EXPECT_EQ(error_of(call(client, "plugin:autostart|enable", Json::object())),
            "the autostart service is not registered in this build");
}

// Compares whole error texts, since callers see them as they are. One host serves all the cases,
// so a rejected call must also leave it able to answer the next.
TEST(ShellServices, ArgumentsAreChecked) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  struct Case {
    const char* cmd;
    Json payload;
    std::string error;
  };
  // The cases run from absent keys through wrong types to values out of range. A rid of -1 fails
  // while being read, but 999999 is a valid whole number and fails at the lookup, hence the
  // different errors. For the image, four base64 characters carry at most three bytes, while 2 * 2
  // * 4 asks for 16.
  const Case cases[] = {
      {"plugin:store|load", Json::object(), "invalid args `path` for command `load`: command load missing required key path"},
      {"plugin:store|load", {{"path", 7}}, "invalid args `path` for command `load`: invalid type: expected a string"},
      {"plugin:store|get", {{"rid", -1}, {"key", "a"}},
       "invalid args `rid` for command `get`: invalid value: expected a whole number from 0 to 4294967295"},
      {"plugin:store|get", {{"rid", 999999}, {"key", "a"}}, "resource id 999999 is invalid"},
      {"plugin:store|set", {{"rid", 999999}, {"key", "a"}}, "resource id 999999 is invalid"},
      {"plugin:window|set_size", {{"width", 10}},
       "invalid args `height` for command `set_size`: command set_size missing required key height"},
      {"plugin:window|set_size", {{"width", "10"}, {"height", 10}},
       "invalid args `width` for command `set_size`: invalid type: expected a number"},
      {"plugin:window|hide", {{"label", "nope"}}, "window nope not found"},
      {"plugin:window|set_fullscreen", {{"fullscreen", 1}},
       "invalid args `fullscreen` for command `set_fullscreen`: invalid type: expected a boolean"},
      {"plugin:event|emit", {{"event", "a b"}},
       "invalid args `event` for command `emit`: invalid value: letters, digits, '-', '/', ':' and '_' only"},
      {"plugin:path|join", {{"paths", {"a", 1}}},
       "invalid args `paths` for command `join`: invalid type: expected an array of strings"},
      {"plugin:image|new", {{"rgba", "AAAA"}, {"width", 2}, {"height", 2}},
       "invalid args `rgba` for command `new`: invalid value: expected width * height * 4 bytes"},
      {"plugin:menu|new", {{"kind", "Window"}},
       "invalid args `kind` for command `new`: unknown variant, expected one of Menu, Submenu, MenuItem, Check, Icon, "
       "Predefined"},
      {"plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Nope"}}, {"handler", 1}}, "invalid shortcut Ctrl+Nope"},
      {"plugin:dialog|open", {{"filters", {{{"name", "x"}}}}},
       "invalid args `filters` for command `open`: invalid type: expected [{name, extensions: [string]}]"},
      {"plugin:clipboard-manager|write_text", Json::object(),
       "invalid args `text` for command `write_text`: command write_text missing required key text"},
      {"plugin:webview|create_webview_window", {{"label", "a b"}},
       "invalid args `label` for command `create_webview_window`: invalid value: letters, digits, '-', '/', ':' and '_' "
       "only"},
      {"plugin:window-state|restore_state", {{"label", "main"}, {"flags", {"colour"}}},
       "invalid args `flags` for command `restore_state`: unknown flag colour"},
  };
  // A mismatch does not end the loop; the command and payload printed with it tell the cases
  // apart.
  for (const auto& c : cases) EXPECT_EQ(error_of(call(client, c.cmd, c.payload)), c.error) << c.cmd << " " << c.payload.dump();
}

TEST(ShellServices, StoreIsSharedSavedAndReadByANewProcess) {
  Instance instance;
  {
    auto client = instance.start();
    // With autoSave off, a change stays in memory until the explicit save below, which is what
    // lets the test look for the missing file in between.
    Json rid = value_of(call(*client, "plugin:store|load", {{"path", "prefs/settings.json"}, {"autoSave", false}}));
    ASSERT_TRUE(rid.is_number());
    // A second window loading the same file shares the store.
    EXPECT_EQ(value_of(call(*client, "plugin:store|load", {{"path", "prefs/settings.json"}}, "quick-view")), rid);
    // get_store finds the store by its path once it has been loaded, whichever window loaded it.
    EXPECT_EQ(value_of(call(*client, "plugin:store|get_store", {{"path", "prefs/settings.json"}}, "print-view")), rid);
    // Written by one window and read back by another through the same rid: the id is not tied to
    // the window that got it.
    value_of(call(*client, "plugin:store|set", {{"rid", rid}, {"key", "theme"}, {"value", {{"dark", true}}}}, "quick-view"));
    EXPECT_EQ(value_of(call(*client, "plugin:store|get", {{"rid", rid}, {"key", "theme"}})), Json({{"dark", true}}));
    EXPECT_EQ(value_of(call(*client, "plugin:store|length", {{"rid", rid}})), 1);
    EXPECT_EQ(value_of(call(*client, "plugin:store|keys", {{"rid", rid}})), Json({"theme"}));
    // Not saved yet: nothing on disk.
    EXPECT_NE(::access(instance.data("prefs/settings.json").c_str(), F_OK), 0);
    value_of(call(*client, "plugin:store|save", {{"rid", rid}}));
    // A leading "..", an absolute path and a path that climbs out after first going down:
    // "a/../../x.json" reduces to "../x.json". The error repeats the path as it was given.
    for (const char* bad : {"../x.json", "/tmp/x.json", "a/../../x.json", ""}) {
      EXPECT_EQ(error_of(call(*client, "plugin:store|load", {{"path", bad}})),
                "store path " + std::string(bad) + " is outside the app's data folder");
    }
    // Closing the input ends the host. Waiting for it means the second process starts after the
    // first has gone.
    client->close_input();
    EXPECT_EQ(client->wait(), 0);
  }
  EXPECT_EQ(::access((instance.dir / "x.json").c_str(), F_OK), -1);
  auto client = instance.start();
  Json rid = value_of(call(*client, "plugin:store|load", {{"path", "prefs/settings.json"}}));
  // The entry can come from nowhere but the file, as this process has not set it.
  EXPECT_EQ(value_of(call(*client, "plugin:store|get", {{"rid", rid}, {"key", "theme"}})), Json({{"dark", true}}));
  // A missing key is an answer of false, not an error.
  EXPECT_EQ(value_of(call(*client, "plugin:store|has", {{"rid", rid}, {"key", "other"}})), false);
  // Saving by itself (the default) writes each change at once.
  value_of(call(*client, "plugin:store|delete", {{"rid", rid}, {"key", "theme"}}));
  // No save was called since the delete, and removing the last key leaves an empty object rather
  // than no file.
  EXPECT_EQ(nolvo::testing::read_file(instance.data("prefs/settings.json")), "{}");
}

// A failed write leaves the entries as the file has them, whatever the change.
TEST(ShellServices, StoreKeepsTheSavedEntriesWhenWritingFails) {
  Instance instance;
  auto client = instance.start();
  Json rid = value_of(call(*client, "plugin:store|load", {{"path", "prefs/kept.json"}}));
  // Saved at once by default, so the file now holds a = 1, the state each failed change below must
  // fall back to.
  value_of(call(*client, "plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}}));
  // The folder gives way to a file: every write of the store fails from now on.
  std::filesystem::remove_all(instance.data("prefs"));
  // A plain file where a folder should be makes any path below it fail, for root too, whom a
  // change of permissions would not stop.
  nolvo::testing::write_file(instance.data("prefs"), "");
  // The start of what error_of() returns for a call that was not refused. A missing answer starts
  // with it as well, so silence does not pass for an error.
  const std::string answered_ok = "<ok: ";
  // Overwriting a key, adding one, removing one and the two ways of emptying the store.
  const std::pair<std::string, Json> changes[] = {
      {"plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 2}}},
      {"plugin:store|set", {{"rid", rid}, {"key", "b"}, {"value", 3}}},
      {"plugin:store|delete", {{"rid", rid}, {"key", "a"}}},
      {"plugin:store|clear", {{"rid", rid}}},
      {"plugin:store|reset", {{"rid", rid}}},
  };
  for (const auto& [cmd, payload] : changes) {
    EXPECT_FALSE(error_of(call(*client, cmd, payload)).starts_with(answered_ok)) << cmd << " " << payload.dump();
    // Checked after each change, so a change that sticks is blamed on the right command. Entries
    // are pairs in an array; Json::array is spelled out because {{"a", 1}} would be read as the
    // object {"a": 1}.
    EXPECT_EQ(value_of(call(*client, "plugin:store|entries", {{"rid", rid}})), Json::array({Json::array({"a", 1})})) << cmd;
  }
}

// A damaged file is moved aside at load, so the store can be used and written again.
TEST(ShellServices, StoreLoadSetsADamagedFileAside) {
  Instance instance;
  // Cut short on purpose, so it does not parse. It is in place before the host starts.
  nolvo::testing::write_file(instance.data("prefs/damaged.json"), "[1, 2");
  auto client = instance.start();
  Json rid = value_of(call(*client, "plugin:store|load", {{"path", "prefs/damaged.json"}, {"defaults", {{"d", 0}}}}));
  ASSERT_TRUE(rid.is_number());
  // Nothing could be taken from the file, so the defaults given at load are the whole content.
  EXPECT_EQ(value_of(call(*client, "plugin:store|entries", {{"rid", rid}})), Json::array({Json::array({"d", 0})}));
  // The damaged bytes are kept as they were under the added ".corrupt" suffix.
  EXPECT_EQ(nolvo::testing::read_file(instance.data("prefs/damaged.json.corrupt")), "[1, 2");
  value_of(call(*client, "plugin:store|set", {{"rid", rid}, {"key", "d"}, {"value", 1}}));
  // The original path is free again and takes the new content, indented by two spaces.
  EXPECT_EQ(nolvo::testing::read_file(instance.data("prefs/damaged.json")), "{\n  \"d\": 1\n}");
  // A reload of a file damaged meanwhile fails and keeps the entries.
  nolvo::testing::write_file(instance.data("prefs/damaged.json"), "7");
  // "7" is valid JSON but not an object, so parsing alone does not decide whether a file is
  // accepted. Unlike load, reload reports the problem.
  EXPECT_EQ(error_of(call(*client, "plugin:store|reload", {{"rid", rid}})),
            "store file " + instance.data("prefs/damaged.json") + " is not a JSON object");
  // Still the value set before the failed reload, neither the default 0 nor nothing.
  EXPECT_EQ(value_of(call(*client, "plugin:store|get", {{"rid", rid}, {"key", "d"}})), 1);
}

// Named pipes are refused at once: the commands after them are still answered.
TEST(ShellServices, PipesDoNotHoldUpTheCommandsThatReadFiles) {
  // Opening a pipe for reading normally waits until someone opens it for writing, and here nobody
  // does. A host that simply opened the file would hang in that call and leave the later ones
  // unanswered.
  Instance instance;
  const std::string pipe = instance.dir / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // mkfifo creates no parent folders, and no host has run yet that could have made the data
  // folder.
  ASSERT_EQ(::mkdir(instance.data("").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(instance.data("pipe.json").c_str(), 0644), 0);
  imaging::RgbaImage pixels{1, 1, {1, 2, 3, 4}};
  nolvo::testing::write_file(instance.dir / "picture.png", *imaging::encode_png_rgba(pixels));
  auto client = instance.start();
  // The refusal uses the Windows wording for error 5, on this system as well.
  EXPECT_EQ(error_of(call(*client, "plugin:image|from_path", {{"path", pipe}})),
            "cannot read " + pipe + ": Access is denied. (os error 5)");
  EXPECT_EQ(error_of(call(*client, "plugin:store|load", {{"path", "pipe.json"}})),
            "store file " + instance.data("pipe.json") + " cannot be read: Access is denied. (os error 5)");
  // A real picture read after two refused pipes shows that the host is still answering.
  Json rid = value_of(call(*client, "plugin:image|from_path", {{"path", instance.dir / "picture.png"}}));
  // The four bytes of the single pixel above, as base64.
  EXPECT_EQ(value_of(call(*client, "plugin:image|rgba", {{"rid", rid}})), "AQIDBA==");

  // The user folders' file as a pipe: the fallback below the home folder; as a file: its entry.
  const std::string user_dirs = instance.dir / "config/user-dirs.dirs";
  ASSERT_EQ(::mkdir((instance.dir / "config").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(user_dirs.c_str(), 0644), 0);
  // A second host with its own configuration and home folder. The test does not create that home
  // folder, so the answers below are paths worked out by name, not folders found on disk.
  HeadlessClient home(NOLVO_HEADLESS_BIN, {"XDG_CONFIG_HOME=" + (instance.dir / "config"), "HOME=" + (instance.dir / "home")});
  EXPECT_EQ(value_of(call(home, "plugin:path|resolve_directory", {{"directory", "Desktop"}})), instance.dir / "home/Desktop");
  ::unlink(user_dirs.c_str());
  // Replaced while the host is running: the next answer follows the new file, so the earlier
  // fallback must not be remembered.
  nolvo::testing::write_file(user_dirs, "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(value_of(call(home, "plugin:path|resolve_directory", {{"directory", "Desktop"}})),
            instance.dir / "home/Schreibtisch");
  // The file has no line for videos, so this one still falls back to its default name below the
  // home folder.
  EXPECT_EQ(value_of(call(home, "plugin:path|resolve_directory", {{"directory", "Video"}})), instance.dir / "home/Videos");

  // A host stuck on a pipe is let go, so the test ends either way.
  for (const std::string& path : {pipe, instance.data("pipe.json"), user_dirs}) {
    // Opening for writing lets a waiting reader go on, and closing gives it end of file.
    // O_NONBLOCK makes the open fail when nobody is reading, where it would otherwise block the
    // test itself.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
}

// Each setter is followed by its getter, and the state line is then compared with the values left
// at the end. The order matters: the window is hidden last, which is why the state must say it is
// not visible.
TEST(ShellServices, WindowSizeVisibilityAndTheStateLineAgree) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  value_of(call(client, "plugin:window|set_size", {{"width", 800}, {"height", 600}}));
  EXPECT_EQ(value_of(call(client, "plugin:window|inner_size", Json::object())), Json({{"width", 800}, {"height", 600}}));
  value_of(call(client, "plugin:window|show", Json::object()));
  EXPECT_EQ(value_of(call(client, "plugin:window|is_visible", Json::object())), true);
  value_of(call(client, "plugin:window|hide", Json::object()));
  EXPECT_EQ(value_of(call(client, "plugin:window|is_visible", Json::object())), false);
  value_of(call(client, "plugin:window|set_title", {{"title", "Files"}}));
  EXPECT_EQ(value_of(call(client, "plugin:window|title", Json::object())), "Files");
  value_of(call(client, "plugin:window|toggle_maximize", Json::object()));
  EXPECT_EQ(value_of(call(client, "plugin:window|is_maximized", Json::object())), true);
  // Asks the host to write its state as a line, a second view of the window besides the commands.
  client.send({{"op", "state"}});
  Json state = line_with_op(client, "state");
  ASSERT_TRUE(state.is_object());
  Json main;
  // The state lists windows together, so the main one is picked by label.
  for (const auto& w : state["windows"]) {
    if (w["label"] == "main") main = w;
  }
  // Still the size set at the start, although the window has been maximized since.
  EXPECT_EQ(main["width"], 800);
  EXPECT_EQ(main["height"], 600);
  EXPECT_EQ(main["visible"], false);
  EXPECT_EQ(main["title"], "Files");
  EXPECT_EQ(main["maximized"], true);
  // Centred in the work area of the one monitor (1920 x 1040).
  value_of(call(client, "plugin:window|center", Json::object()));
  // Half of the space left over on each axis: (1920 - 800) / 2 = 560 and (1040 - 600) / 2 = 220.
  EXPECT_EQ(value_of(call(client, "plugin:window|outer_position", Json::object())), Json({{"x", 560}, {"y", 220}}));
}

TEST(ShellServices, OpenerChecksTheScopeAndReachesTheLauncher) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  EXPECT_EQ(error_of(call(client, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}})),
            "Not allowed to open url file:///etc/passwd");
  // The same address is accepted below without "with"; naming a program to open it is what gets
  // refused.
  EXPECT_EQ(error_of(call(client, "plugin:opener|open_url", {{"url", "https://example.org/a?b=c"}, {"with", "sh"}})),
            "Not allowed to open url https://example.org/a?b=c with sh");
  EXPECT_EQ(value_of(call(client, "plugin:opener|open_url", {{"url", "https://example.org/a?b=c d"}})), Json());
  // The headless host writes a line in place of starting a program, with the address as given,
  // space included.
  EXPECT_EQ(line_with_op(client, "open"), Json({{"op", "open"}, {"url", "https://example.org/a?b=c d"}}));
  // The semicolon and spaces must arrive as part of one path, not as something for a shell to
  // split.
  EXPECT_EQ(value_of(call(client, "plugin:opener|open_path", {{"path", "/tmp/some file; rm -rf x"}})), Json());
  std::vector<Json> opened;
  // line_with_op() would return the first opened address again, so the lines are gathered here.
  // Exactly two are expected, which also shows that the refused calls opened nothing.
  for (const auto& line : client.seen()) {
    if (line.value("op", "") == "open") opened.push_back(line);
  }
  EXPECT_EQ(opened, (std::vector<Json>{{{"op", "open"}, {"url", "https://example.org/a?b=c d"}},
                                        {{"op", "open"}, {"path", "/tmp/some file; rm -rf x"}}}));
}

TEST(ShellServices, DialogAnswersFromTheScriptedQueue) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Answers are used up in the order they were queued: one path for the first dialog, two for the
  // second, and null, meaning cancelled, for the third.
  client.send({{"op", "dialog"}, {"answer", "/tmp/chosen.txt"}});
  client.send({{"op", "dialog"}, {"answer", {"/a", "/b"}}});
  client.send({{"op", "dialog"}, {"answer", nullptr}});
  Json filters = {{{"name", "Text"}, {"extensions", {"txt"}}}};
  EXPECT_EQ(value_of(call(client, "plugin:dialog|open", {{"title", "Pick"}, {"filters", filters}})), "/tmp/chosen.txt");
  // The line written for the first dialog shows that title and filters reached it unchanged.
  Json asked = line_with_op(client, "dialog");
  EXPECT_EQ(asked["kind"], "open");
  EXPECT_EQ(asked["title"], "Pick");
  EXPECT_EQ(asked["filters"], filters);
  EXPECT_EQ(value_of(call(client, "plugin:dialog|open", {{"multiple", true}})), Json({"/a", "/b"}));
  EXPECT_EQ(value_of(call(client, "plugin:dialog|save", Json::object())), Json());  // cancelled
  // The queue is empty by now, and that reads like a cancelled dialog instead of waiting for an
  // answer.
  EXPECT_EQ(value_of(call(client, "plugin:dialog|open", Json::object())), Json());  // nothing scripted
}

TEST(ShellServices, SystemFontsListWhatFontconfigLists) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  Json fonts = value_of(call(client, "plugin:system-fonts|get_system_fonts", Json::object()));
  ASSERT_TRUE(fonts.is_array());
  std::vector<std::string> listed = fonts.get<std::vector<std::string>>();
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // adjacent_find compares neighbours, so it rules out duplicates because the list is sorted.
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
  std::set<std::string> ours(listed.begin(), listed.end());
  // fc-list serves as the independent reference for the names the service must contain.
  FILE* pipe = ::popen("fc-list : family", "r");
  if (!pipe) GTEST_SKIP() << "fc-list is not installed";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  std::istringstream lines(out);
  std::string line;
  size_t families = 0;
  while (std::getline(lines, line)) {
    std::istringstream names(line);
    std::string name;
    // One line can carry several names of the same family, separated by commas, and each is looked
    // up.
    while (std::getline(names, name, ',')) {
      // fc-list escapes '-', ':' and ',' inside names with a backslash.
      std::string plain;
      for (size_t i = 0; i < name.size(); ++i) {
        // Drops the backslash and keeps the character after it: "A\-B" becomes "A-B". A backslash
        // at the very end has nothing to escape and stays.
        if (name[i] == '\\' && i + 1 < name.size()) ++i;
        plain += name[i];
      }
      if (plain.empty()) continue;
      ++families;
      // Checked in one direction: the service may list more names than fc-list does.
      EXPECT_TRUE(ours.contains(plain)) << plain;
    }
  }
  // The bound is 0 or 1, so a machine without fonts passes with an empty list.
  EXPECT_GE(ours.size(), std::min<size_t>(families, 1));
}

TEST(ShellServices, GlobalShortcutPressReachesTheRegisteringWindow) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Registered in one spelling and queried below in another: both must come down to
  // "Ctrl+Shift+K", the form that errors and messages show.
  value_of(call(client, "plugin:global-shortcut|register",
                {{"shortcuts", {"CmdOrCtrl+Shift+k"}}, {"handler", "__CHANNEL__:42"}}, "quick-view"));
  EXPECT_EQ(value_of(call(client, "plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+K"}})), true);
  // Taken for the whole application: a second window is refused a shortcut the first one holds,
  // even in different case.
  EXPECT_EQ(error_of(call(client, "plugin:global-shortcut|register", {{"shortcuts", {"ctrl+shift+K"}}, {"handler", 1}})),
            "shortcut Ctrl+Shift+K is already registered");
  client.send({{"op", "shortcut"}, {"shortcut", "Ctrl+Shift+K"}, {"state", "Pressed"}});
  // The press goes to channel 42, the number in the handler text given at registration.
  EXPECT_EQ(line_with_op(client, "channel"),
            Json({{"op", "channel"}, {"id", 42}, {"message", {{"shortcut", "Ctrl+Shift+K"}, {"state", "Pressed"}}}}));
  // Called from the main window, yet it also removes what "quick-view" registered.
  value_of(call(client, "plugin:global-shortcut|unregister_all", Json::object()));
  EXPECT_EQ(value_of(call(client, "plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+K"}})), false);
}

TEST(ShellServices, MenusPopUpAndTheirItemsReachThePage) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // This item brings its own id, by which the page later learns that it was chosen; the others are
  // handled by rid.
  Json item = value_of(call(client, "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "rename"}, {"text", "Rename"}}}}));
  Json check = value_of(call(client, "plugin:menu|new", {{"kind", "Check"}, {"options", {{"text", "Hidden files"}}}}));
  Json menu = value_of(call(client, "plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {item["rid"], check["rid"]}}}}}));
  value_of(call(client, "plugin:menu|set_checked", {{"rid", check["rid"]}, {"checked", true}}));
  EXPECT_EQ(value_of(call(client, "plugin:menu|is_checked", {{"rid", check["rid"]}})), true);
  EXPECT_EQ(value_of(call(client, "plugin:menu|items", {{"rid", menu["rid"]}})).size(), 2u);
  // The items list takes entries, not a whole menu, so passing the menu to itself is refused.
  EXPECT_EQ(error_of(call(client, "plugin:menu|append", {{"rid", menu["rid"]}, {"items", {menu["rid"]}}})),
            "a menu cannot be an item");
  value_of(call(client, "plugin:menu|popup", {{"rid", menu["rid"]}, {"at", {{"x", 5}, {"y", 6}}}}));
  Json popup = line_with_op(client, "popup");
  // Entries come in the order of the items given, and enabled is true though it was not set.
  EXPECT_EQ(popup["menu"][0], Json({{"id", "rename"}, {"text", "Rename"}, {"enabled", true}}));
  EXPECT_EQ(popup["menu"][1]["checked"], true);
  EXPECT_EQ(popup["at"], Json({{"x", 5}, {"y", 6}}));
  // Plays the user choosing the entry, which is named by its id and not by its rid.
  client.send({{"op", "menu"}, {"id", "rename"}});
  Json event;
  // Searches by event name, which line_with_op() cannot do, and passes over other lines on the
  // way.
  while (auto line = client.next(std::chrono::seconds(5))) {
    if (line->value("event", "") == "menu-event") {
      event = *line;
      break;
    }
  }
  // If the event never came, it is still null and so is its payload, so the comparison fails
  // without stopping the program.
  EXPECT_EQ(event["payload"], Json({{"id", "rename"}}));
}

TEST(ShellServices, TrayIconsOfTheInterface) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  Json item = value_of(call(client, "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "show"}, {"text", "Show"}}}}));
  Json menu = value_of(call(client, "plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {item["rid"]}}}}}));
  Json tray = value_of(call(client, "plugin:tray|new", {{"id", "jobs"}, {"tooltip", "Copying"}, {"menu", menu["rid"]}}));
  EXPECT_EQ(tray["id"], "jobs");
  // Looking the icon up by id gives the rid it was created with, not a new one.
  EXPECT_EQ(value_of(call(client, "plugin:tray|get_by_id", {{"id", "jobs"}})), tray["rid"]);
  EXPECT_EQ(error_of(call(client, "plugin:tray|new", {{"id", "jobs"}})), "tray icon jobs already exists");
  // Changed before the state is read, so the state must show "Done" and no longer "Copying".
  value_of(call(client, "plugin:tray|set_tooltip", {{"rid", tray["rid"]}, {"tooltip", "Done"}}));
  client.send({{"op", "state"}});
  Json state = line_with_op(client, "state");
  Json listed;
  for (const auto& t : state["trays"]) {
    if (t["id"] == "jobs") listed = t;
  }
  // The state spells out the menu's entries, where the call that made the icon passed a rid.
  EXPECT_EQ(listed, Json({{"id", "jobs"}, {"tooltip", "Done"}, {"menu", {{{"id", "show"}, {"text", "Show"}, {"enabled", true}}}}}));
  value_of(call(client, "plugin:tray|remove_by_id", {{"id", "jobs"}}));
  EXPECT_EQ(value_of(call(client, "plugin:tray|get_by_id", {{"id", "jobs"}})), Json());
  // Removal by id also ends the rid, so a page still holding it gets an error.
  EXPECT_EQ(error_of(call(client, "plugin:tray|set_tooltip", {{"rid", tray["rid"]}})),
            "resource id " + tray["rid"].dump() + " is invalid");
}

TEST(ShellServices, ImagesPathsClipboardAndEvents) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Two pixels by one at four bytes each: the text has to decode to 8 bytes.
  Json rid = value_of(call(client, "plugin:image|new", {{"rgba", "AQIDBAUGBwg="}, {"width", 2}, {"height", 1}}));
  EXPECT_EQ(value_of(call(client, "plugin:image|size", {{"rid", rid}})), Json({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(value_of(call(client, "plugin:image|rgba", {{"rid", rid}})), "AQIDBAUGBwg=");
  // Images are released through the general resources service, after which the rid is no longer
  // valid.
  value_of(call(client, "plugin:resources|close", {{"rid", rid}}));
  EXPECT_EQ(error_of(call(client, "plugin:image|size", {{"rid", rid}})), "resource id " + rid.dump() + " is invalid");

  // "/a/b" and "../c" give "/a/c"; "./d/" then adds "d" and loses its trailing slash.
  EXPECT_EQ(value_of(call(client, "plugin:path|join", {{"paths", {"/a/b", "../c", "./d/"}}})), "/a/c/d");
  // ".." at the root stays at the root, and doubled slashes and "." vanish.
  EXPECT_EQ(value_of(call(client, "plugin:path|normalize", {{"path", "/../x//y/."}})), "/x/y");
  EXPECT_EQ(value_of(call(client, "plugin:path|dirname", {{"path", "/a/b.txt"}})), "/a");
  EXPECT_EQ(value_of(call(client, "plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}})), "b");
  // Just the part after the last dot counts.
  EXPECT_EQ(value_of(call(client, "plugin:path|extname", {{"path", "/a/b.tar.gz"}})), "gz");
  // A leading dot belongs to the name, so ".bashrc" has no extension, and that is an error rather
  // than empty text.
  EXPECT_EQ(error_of(call(client, "plugin:path|extname", {{"path", "/a/.bashrc"}})), "Couldn't get the extension of the file");

  // Text and pictures go through the clipboard layer and come back.
  value_of(call(client, "plugin:clipboard-manager|write_text", {{"text", "Grüße ✓"}}));
  EXPECT_EQ(value_of(call(client, "plugin:clipboard-manager|read_text", Json::object())), "Grüße ✓");
  Json picture = value_of(call(client, "plugin:image|new", {{"rgba", "/wAA/wD/AP8AAP//////fw=="}, {"width", 2}, {"height", 2}}));
  value_of(call(client, "plugin:clipboard-manager|write_image", {{"image", picture}}));
  // Reading gives a rid together with the size, while image|new answers with the bare rid.
  Json pasted = value_of(call(client, "plugin:clipboard-manager|read_image", Json::object()));
  EXPECT_EQ(pasted["width"], 2);
  EXPECT_EQ(pasted["height"], 2);
  // The pixels must return byte for byte, transparency included.
  EXPECT_EQ(value_of(call(client, "plugin:image|rgba", {{"rid", pasted["rid"]}})), "/wAA/wD/AP8AAP//////fw==");

  value_of(call(client, "plugin:event|emit_to", {{"target", "quick-view"}, {"event", "ping"}, {"payload", 3}}));
  // Compares the whole line, so the target, name and payload must match and nothing may be added.
  EXPECT_EQ(line_with_op(client, "event"),
            Json({{"op", "event"}, {"target", "quick-view"}, {"event", "ping"}, {"payload", 3}}));
}

}  // namespace
}  // namespace nolvo::host::services
