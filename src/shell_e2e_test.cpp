// The application shell through the headless host: windows, tray, storage bootstrap, launch
// arguments and the single instance. Each test runs its own link of the binary in a temporary
// folder, so its data folder, identifier and single-instance socket are its own.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo {
namespace {

using testing::HeadlessClient;
using testing::TempDir;
using Json = HeadlessClient::Json;

// Gives a test its own folder with a linked binary and a runtime directory. It must outlive the
// clients started from it, so tests declare it first.
class Instance {
 public:
  Instance() {
    testing::link_headless_binary(NOLVO_HEADLESS_BIN, dir / "bin");
    ::mkdir((dir / "run").c_str(), 0700);
  }
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    // The caller's entries come first and these are added behind them; a test that wants another
    // value for one of these must take the old entry out.
    more.push_back("XDG_RUNTIME_DIR=" + (dir / "run"));
    more.push_back("NOLVO_HEADLESS_DRAIN_MS=5000");
    more.push_back("NOLVO_HEADLESS_WINDOW_LINES=1");
    more.push_back("NOLVO_HEADLESS_SINGLE_INSTANCE=1");
    return more;
  }
  // The data folder lies beside the binary, which is why a link in a fresh folder sees no data of
  // other tests.
  std::string user_data(std::string_view name) const { return dir / ("bin/nolvo-file-manager-data/user-data/" + std::string(name)); }

  TempDir dir;
  // Members are set up in declaration order, so `dir` has to stay above the path built from it.
  std::string bin = dir / "bin/nolvo-headless";
};

// Reads lines until one matches `pred`; the lines before it are appended to `before`.
std::optional<Json> until(HeadlessClient& client, const std::function<bool(const Json&)>& pred,
                          std::vector<Json>* before = nullptr) {
  // A line read here isn't offered to a later call, so a caller that wants the lines before the
  // match must pass `before`. The result is empty when the client has no more to give.
  while (auto line = client.next()) {
    if (pred(*line)) return line;
    if (before) before->push_back(*line);
  }
  return std::nullopt;
}

auto op_is(std::string op) {
  // The name is captured by value because the predicate outlives this call, and value() with a
  // default copes with lines that have no "op".
  return [op](const Json& line) { return line.value("op", "") == op; };
}

// The host's state; the lines that came before it are appended to `before`.
Json state(HeadlessClient& client, std::vector<Json>* before = nullptr) {
  client.send({{"op", "state"}});
  return until(client, op_is("state"), before).value_or(Json());
}

Json window_of(const Json& state, std::string_view label) {
  for (const auto& w : state["windows"]) {
    if (w["label"] == label) return w;
  }
  return Json();
}

TEST(ShellE2eTest, ClosingWindowsHidesThem) {
  Instance app;
  HeadlessClient client(app.bin, app.env());
  client.send({{"op", "window"}, {"label", "print-view"}, {"set", {{"visible", true}}}});
  client.send({{"op", "window"}, {"label", "quick-view"}, {"set", {{"visible", true}}}});
  client.send({{"op", "window"}, {"label", "print-view"}, {"event", "close-requested"}});
  client.send({{"op", "window"}, {"label", "quick-view"}, {"event", "close-requested"}});
  client.send({{"op", "window"}, {"label", "main"}, {"event", "close-requested"}});
  client.send({{"op", "window"}, {"label", "main"}, {"event", "focused"}});
  std::vector<Json> lines;
  // Asking for the state also collects the lines that the commands above gave rise to.
  Json s = state(client, &lines);

  std::vector<std::string> steps;
  for (const auto& line : lines) {
    if (line["op"] == "event") steps.push_back("event " + line["target"].get<std::string>() + " " +
                                               line["event"].get<std::string>() + " " + line["payload"].dump());
    // The "show" lines belong to making windows visible and aren't part of closing them.
    if (line["op"] == "window" && line["action"] != "show") {
      steps.push_back("window " + line["label"].get<std::string>() + " " + line["action"].get<std::string>());
    }
  }
  // Only print-view is told of the request itself before it is hidden. Both auxiliary windows are
  // then reported to main as released, while main is just hidden.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "event print-view print-view:native-close-requested null",
                       "window print-view hide",
                       R"(event main auxiliary-window:release {"label":"print-view"})",
                       "window quick-view hide",
                       R"(event main auxiliary-window:release {"label":"quick-view"})",
                       "window main hide",
                   }));
  for (auto label : {"main", "quick-view", "print-view"}) {
    EXPECT_EQ(window_of(s, label)["visible"], false) << label;  // hidden, not destroyed
  }

  // The tray's left click (on release) brings the main window back.
  client.send({{"op", "tray"}, {"id", "main"}, {"event", "left-down"}});
  client.send({{"op", "tray"}, {"id", "main"}, {"event", "left-up"}});
  s = state(client);
  EXPECT_EQ(window_of(s, "main")["visible"], true);
  EXPECT_EQ(window_of(s, "main")["focused"], true);

  client.send({{"op", "menu"}, {"id", "quit"}});
  auto exit = until(client, op_is("exit"));
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], 0);
  EXPECT_EQ(client.wait(), 0);
}

TEST(ShellE2eTest, TrayMenuAndShortcut) {
  Instance app;
  HeadlessClient client(app.bin, app.env());
  Json s = state(client);
  ASSERT_EQ(s["trays"].size(), 1u);
  // A reference into `s`, so `s` must not be assigned again in this test; later checks fetch a
  // fresh state.
  const Json& tray = s["trays"][0];
  EXPECT_EQ(tray["id"], "main");
  // The title contains a version that isn't spelled out here, so it is taken from the tooltip; the
  // menu must then show the same text.
  std::string title = tray["tooltip"];
  EXPECT_NE(title.find(" \u2013 v"), std::string::npos);
  EXPECT_EQ(tray["menu"], Json::parse(R"([{"id":"title","text":")" + title + R"(","enabled":false},{"separator":true},
      {"id":"show_main_window","text":"Open window","enabled":true},
      {"id":"reload_main_window","text":"Reload window","enabled":true},{"separator":true},
      {"id":"quit","text":"Quit","enabled":true}])"));

  // Index 2 is the open-window entry, after the title and the first separator.
  auto item = [&](const Json& st) { return st["trays"][0]["menu"][2]["text"]; };
  auto r = client.response(client.invoke("update_tray_shortcut", {{"shortcut", "Ctrl+Shift+E"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["value"], nullptr);
  EXPECT_EQ(item(state(client)), "Open window (Ctrl+Shift+E)");
  client.response(client.invoke("update_tray_shortcut", {{"shortcut", ""}}));
  EXPECT_EQ(item(state(client)), "Open window");

  auto reload = client.response(client.invoke("reload_webview", Json::object()));
  ASSERT_TRUE(reload);
  EXPECT_EQ((*reload)["ok"], true);
  // The calling window must be a window; any window answers null.
  auto pdf = client.response(client.invoke("configure_webview_hide_pdf_more_settings", Json::object(), "print-view"));
  EXPECT_EQ((*pdf)["value"], nullptr);
  auto no_window = client.response(client.invoke("configure_webview_hide_pdf_more_settings", Json::object(), std::nullopt));
  EXPECT_EQ((*no_window)["error"], "current webview is not a WebviewWindow");

  bool reloaded = false;
  // The reload line may arrive before or after its response, so the whole record is searched.
  for (const auto& line : client.seen()) {
    reloaded = reloaded || (line.value("op", "") == "window" && line.value("action", "") == "reload");
  }
  EXPECT_TRUE(reloaded);
}

TEST(ShellE2eTest, StorageIsRepairedAndHandedOver) {
  Instance app;
  // The files differ in condition: empty settings with a usable backup, workspaces holding null
  // without a backup, sound statistics, and extensions under an older name. All are in place
  // before the host starts.
  testing::write_file(app.user_data("user-settings.json"), "");
  testing::write_file(app.user_data("user-settings.json.backup"), R"({"a":1})");
  testing::write_file(app.user_data("user-workspaces.json"), "null");
  testing::write_file(app.user_data("user-stats.json"), R"({"__schemaVersion":3,"z":1,"b":2})");
  testing::write_file(app.user_data("extensions.json"), R"({"__schemaVersion":3})");
  HeadlessClient client(app.bin, app.env());

  auto r = client.response(client.invoke("get_startup_storage_bootstrap", Json::object()));
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["ok"], true) << r->dump();
  const Json& v = (*r)["value"];
  EXPECT_EQ(v["userSettings"], Json({{"path", app.user_data("user-settings.json")}, {"status", "ready"},
                                     {"data", {{"a", 1}}}, {"schemaVersion", nullptr}, {"error", nullptr},
                                     {"recovery", "restoredFromBackup"}}));
  // With no backup to restore, the null file is set aside and the section counts as missing.
  EXPECT_EQ(v["workspaces"]["status"], "missing");
  EXPECT_EQ(v["workspaces"]["recovery"], "resetToDefaults");
  EXPECT_EQ(v["userStats"]["status"], "ready");
  // The file had "z" before "b", so the data comes back with its keys sorted.
  EXPECT_EQ(v["userStats"]["data"].dump(), R"({"__schemaVersion":3,"b":2,"z":1})");
  // The number stored as __schemaVersion inside the data isn't copied to this field.
  EXPECT_EQ(v["userStats"]["schemaVersion"], nullptr);
  // The legacy file was renamed and then backed up.
  EXPECT_EQ(v["extensions"]["status"], "ready");
  EXPECT_EQ(testing::read_file(app.user_data("user-extensions.json.backup")), R"({"__schemaVersion":3})");
  // Unusable files are kept under a .corrupt name with their content unchanged, here an empty text
  // and "null".
  EXPECT_EQ(testing::read_file(app.user_data("user-settings.json.corrupt")), "");
  EXPECT_EQ(testing::read_file(app.user_data("user-workspaces.json.corrupt")), "null");

  // Later requests read afresh and carry no recovery.
  auto again = client.response(client.invoke("get_startup_storage_bootstrap", Json::object()));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["value"]["userSettings"]["recovery"], nullptr);
  EXPECT_EQ((*again)["value"]["userSettings"]["data"], Json({{"a", 1}}));
  std::vector<std::string> keys;
  for (auto it = (*again)["value"].begin(); it != (*again)["value"].end(); ++it) keys.push_back(it.key());
  // Compared as a list because the order of the sections matters as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"userSettings", "workspaces", "userStats", "extensions"}));
}

TEST(ShellE2eTest, ThisPcIsAbsorbed) {
  Instance app;
  // The prefix is in capitals, so this also covers matching without regard to case.
  HeadlessClient client(app.bin, app.env(), {}, {"SHELL:MyComputerFolder"});
  EXPECT_EQ(window_of(state(client), "main")["visible"], true);
  auto r = client.response(client.invoke("get_launch_context", Json::object()));
  ASSERT_TRUE(r);
  // The absorbed argument is taken out of the list, leaving the binary alone.
  EXPECT_EQ((*r)["value"]["args"], Json({app.bin}));
  EXPECT_EQ((*r)["value"]["hadAbsorbedShellPaths"], true);
  EXPECT_EQ((*r)["value"]["hadDelegatedShellPaths"], false);
  EXPECT_EQ((*r)["value"]["executableDir"], app.dir / "bin");
}

TEST(ShellE2eTest, StartHiddenOnlyWithTheExactFlag) {
  const std::pair<std::string, bool> cases[] = {{"--nolvo-autostart", false}, {"--NOLVO-AUTOSTART", true}};
  for (const auto& [flag, visible] : cases) {
    Instance app;
    HeadlessClient client(app.bin, app.env(), {}, {flag});
    EXPECT_EQ(window_of(state(client), "main")["visible"], visible) << flag;
    auto r = client.response(client.invoke("get_launch_context", Json::object()));
    ASSERT_TRUE(r);
    // Whatever its case, the flag stays in the arguments; only the visibility differs.
    EXPECT_EQ((*r)["value"]["args"], Json({app.bin, flag}));
  }
}

TEST(ShellE2eTest, OtherShellLocationsGoToExplorer) {
  Instance app;
  std::string log = app.dir / "explorer-argv.txt";
  // The log is written under a temporary name and then renamed, so once the final name exists its
  // content is complete. The first line is the number of arguments.
  testing::write_file(app.dir / "fake/explorer.exe",
                      "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + log + ".tmp' && mv '" + log + ".tmp' '" + log + "'\n");
  ASSERT_EQ(::chmod((app.dir / "fake/explorer.exe").c_str(), 0755), 0);
  const char* path = ::getenv("PATH");
  // The fake folder goes in front so its explorer.exe is found first, and the rest of PATH stays
  // for the script's mv.
  HeadlessClient client(app.bin, app.env({"PATH=" + (app.dir / "fake:") + (path ? path : "/usr/bin:/bin")}), {},
                        {"shell:RecycleBinFolder"});
  for (int i = 0; i < 500 && ::access(log.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(log), "1\nshell:RecycleBinFolder\n");
  std::vector<Json> lines;
  EXPECT_EQ(window_of(state(client, &lines), "main")["visible"], false);
  // Being hidden at the end isn't enough: the window must not have been shown in between either.
  for (const auto& line : lines) EXPECT_NE(line.value("action", ""), "show");
}

TEST(ShellE2eTest, SecondStartHandsOverToTheFirst) {
  Instance app;
  HeadlessClient first(app.bin, app.env());
  // Minimized and without focus, the window has a use for each of the actions expected below.
  first.send({{"op", "window"}, {"label", "main"}, {"set", {{"minimized", true}, {"focused", false}}}});
  // Waiting for this answer makes sure the first instance is running before the second starts, and
  // takes the lines of the command above out of the way.
  ASSERT_FALSE(state(first).is_null());

  TempDir elsewhere;
  // The working folder is passed explicitly here, so the payload shows that the second start's
  // folder is handed on.
  HeadlessClient second(app.bin, app.env(), elsewhere.path(), {"/data"});
  EXPECT_EQ(second.wait(), 0);

  std::vector<Json> before;
  auto event = until(first, [](const Json& l) { return l.value("event", "") == "app-launch-args"; }, &before);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["target"], "*");
  EXPECT_EQ((*event)["payload"]["args"], Json({app.bin, "/data"}));
  EXPECT_EQ((*event)["payload"]["cwd"], elsewhere.path());
  EXPECT_EQ((*event)["payload"]["hadAbsorbedShellPaths"], false);
  std::vector<std::string> actions;
  for (const auto& line : before) {
    if (line.value("op", "") == "window") actions.push_back(line["action"]);
  }
  // The window is brought back, in this order, before the event with the arguments is sent.
  EXPECT_EQ(actions, (std::vector<std::string>{"unminimize", "show", "focus"}));
  Json main = window_of(state(first), "main");
  EXPECT_EQ(main["visible"], true);
  EXPECT_EQ(main["focused"], true);
  EXPECT_EQ(main["minimized"], false);
}

// A call stuck in a file system that never answers (a dead network mount) holds the event loop or
// a pool thread for good: the tray's quit (code 0) and the end of input (code 1: a call is still
// unanswered) still end the process at once, and a start right after it is the first instance,
// not a hand-off to a process going away.
TEST(ShellE2eTest, QuitEndsAtOnceWhileACallHangs) {
  using namespace std::chrono_literals;
  struct Hang {
    const char* name;
    const char* cmd;
    std::string_view path;
  };
  const Hang hangs[] = {{"on the event loop", "path_exists", "/x"}, {"on the pool", "read_dir", ""}};
  for (bool by_menu : {true, false}) {
    for (const Hang& hang : hangs) {
      SCOPED_TRACE(std::string(by_menu ? "quit" : "end of input") + ", a call hangs " + hang.name);
      Instance app;
      std::string stuck = app.dir / "stuck";
      auto env = app.env({"NOLVO_HEADLESS_HANG_PATH=" + stuck});
      // app.env() has already added the 5000 ms entry, so it is removed rather than leaving two
      // values for one name.
      env.erase(std::remove(env.begin(), env.end(), "NOLVO_HEADLESS_DRAIN_MS=5000"), env.end());
      env.push_back("NOLVO_HEADLESS_DRAIN_MS=200");
      HeadlessClient first(app.bin, env);
      ASSERT_FALSE(state(first).is_null());
      // The response isn't awaited, as none will come.
      first.invoke(hang.cmd, {{"path", stuck + std::string(hang.path)}});
      std::this_thread::sleep_for(100ms);  // the call reaches the file system

      // The call hangs for good: the process ends at all only without waiting for it.
      if (by_menu) {
        first.send({{"op", "menu"}, {"id", "quit"}});
      } else {
        first.close_input();
      }
      EXPECT_EQ(first.wait(), by_menu ? 0 : 1);

      // The same folder is used again, so leftovers of the ended process would be met here.
      HeadlessClient next(app.bin, env);
      Json s = state(next);
      ASSERT_FALSE(s.is_null());  // served as the first instance
      EXPECT_EQ(s["trays"].size(), 1u);
      // No call is pending this time, so the end of input gives code 0.
      next.close_input();
      EXPECT_EQ(next.wait(), 0);
    }
  }
}

}  // namespace
}  // namespace nolvo
