// The GUI host under a virtual display: the IPC bridge end to end, the refusal of other origins
// and a screenshot of the main window.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/json.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::host::gtk {
namespace {

struct HostRun {
  int code = -1;
  std::string out, err;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the test build of the host under xvfb-run (at most 60 s) with `env`, in `home`, on a
// screen of `screen` ("WxHxD"). The host is a link of the binary in `home`, so its data folder
// (and the window state in it) is this run's own.
HostRun run_host(const testing::TempDir& home, const std::string& env, const std::string& screen = "1600x1000x24") {
  HostRun run;
  const std::string bin = home / "bin/nolvo-gtk-test";
  mkdir((home / "bin").c_str(), 0755);
  std::remove(bin.c_str());  // a second run in the same home links the program again
  if (::link(NOLVO_GTK_TEST_BIN, bin.c_str()) != 0) {
    testing::write_file(bin, testing::read_file(NOLVO_GTK_TEST_BIN));
    chmod(bin.c_str(), 0755);
  }
  std::string out = home / "stdout", err = home / "stderr";
  // The web process cannot build its sandbox as root in a container; this run does not need it.
  std::string command = "cd " + quote(home.path()) + " && env HOME=" + quote(home.path()) +
                        " XDG_CONFIG_HOME=" + quote(home / "config") + " XDG_DATA_HOME=" + quote(home / "data") +
                        " XDG_CACHE_HOME=" + quote(home / "cache") + " XDG_STATE_HOME=" + quote(home / "state") +
                        " XDG_RUNTIME_DIR=" + quote(home / "run") +
                        " WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 " + env +
                        " timeout 60 xvfb-run -a -s '-screen 0 " + screen + "' " + quote(bin) + " >" +
                        quote(out) + " 2>" + quote(err);
  mkdir((home / "run").c_str(), 0700);
  int status = std::system(command.c_str());
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = testing::read_file(out);
  run.err = testing::read_file(err);
  if (run.err.find("Xvfb failed to start") != std::string::npos || run.err.find("cannot open the display") != std::string::npos) {
    ADD_FAILURE() << "the virtual display did not start; the GUI host was not tested:\n" << run.err;
  }
  return run;
}

void require_display_tools() {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0)
      << "xvfb-run is not installed (./scripts/setup installs it): the GUI host cannot be tested";
}

TEST(GtkHost, TestPageReachesTheRouterOtherOriginsCannotInvokeAndCloseHides) {
  require_display_tools();
  testing::TempDir home;
  testing::TempDir listed;
  testing::write_file(listed / "a.txt", "x");
  mkdir((listed / "sub").c_str(), 0700);
  std::string page = std::string(NOLVO_SOURCE_DIR) + "/host/gtk/testdata/smoke.html";
  HostRun run = run_host(home, "NOLVO_GTK_TEST_PAGE=" + quote(page) + " NOLVO_GTK_TEST_ARG=" + quote(listed.path()));
  ASSERT_NE(run.code, 124) << "the host did not finish within 60 s\n" << run.err;
  ASSERT_EQ(run.code, 0) << "stdout:\n" << run.out << "\nstderr:\n" << run.err;
  auto report = OrderedJson::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.out;
  EXPECT_TRUE(report["ok"].get<bool>()) << report.dump(2);
  EXPECT_EQ(report["checks"].size(), 8u) << report.dump(2);
  // The host saw the forged message and refused it.
  EXPECT_NE(run.err.find("refused a script message without the page's token"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("refused navigation to https://x.test/nav"), std::string::npos) << run.err;
  struct stat st;
  EXPECT_NE(stat((listed / "forged-frame").c_str(), &st), 0);
  EXPECT_NE(stat((listed / "forged-token").c_str(), &st), 0);
}

// Local files by path through the asset protocol, in the engine: types, ranges and refusals.
TEST(GtkHost, AssetProtocolServesLocalFilesWithRanges) {
  require_display_tools();
  testing::TempDir home;
  testing::TempDir files;
  testing::write_file(files / "clip.mp4", "0123456789");
  testing::write_file(files / "Pic One.PNG", testing::read_file(std::string(NOLVO_SOURCE_DIR) + "/config/icons/32x32.png"));
  mkdir((files / "sub").c_str(), 0700);
  std::string page = std::string(NOLVO_SOURCE_DIR) + "/host/gtk/testdata/asset.html";
  HostRun run = run_host(home, "NOLVO_GTK_TEST_PAGE=" + quote(page) + " NOLVO_GTK_TEST_ARG=" + quote(files.path()));
  ASSERT_NE(run.code, 124) << "the host did not finish within 60 s\n" << run.err;
  ASSERT_EQ(run.code, 0) << "stdout:\n" << run.out << "\nstderr:\n" << run.err;
  auto report = OrderedJson::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.out;
  EXPECT_TRUE(report["ok"].get<bool>()) << report.dump(2);
  EXPECT_EQ(report["checks"].size(), 7u) << report.dump(2);
}

// A large answer (a folder of 3,000 entries, over a megabyte of JSON) reaches the page whole,
// names beyond ASCII intact, as every call of the page did.
TEST(GtkHost, LargeAnswersReachThePageWhole) {
  require_display_tools();
  testing::TempDir home;
  testing::TempDir listed;
  for (int i = 0; i < 2999; ++i) testing::write_file(listed / ("f" + std::to_string(10000 + i)), "");
  testing::write_file(listed / "\xc3\xa9t\xc3\xa9 \xe2\x80\xa8.txt", "");
  std::string page = std::string(NOLVO_SOURCE_DIR) + "/host/gtk/testdata/bridge.html";
  HostRun run = run_host(home, "NOLVO_GTK_TEST_PAGE=" + quote(page) + " NOLVO_GTK_TEST_ARG=" + quote(listed.path()));
  ASSERT_NE(run.code, 124) << "the host did not finish within 60 s\n" << run.err;
  ASSERT_EQ(run.code, 0) << "stdout:\n" << run.out << "\nstderr:\n" << run.err;
  auto report = OrderedJson::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.out;
  EXPECT_TRUE(report["ok"].get<bool>()) << report.dump(2);
  for (const auto& r : report["runs"]) EXPECT_EQ(r["entries"], 3000) << report.dump(2);
  EXPECT_EQ(report["sample"], OrderedJson::parse("[\"f10000\",\"\xc3\xa9t\xc3\xa9 \xe2\x80\xa8.txt\"]")) << report.dump(2);
}

TEST(GtkHost, ScreenshotOfTheMainWindowShowsTheEmbeddedPage) {
  require_display_tools();
  testing::TempDir home;
  std::string shot = std::string(NOLVO_BINARY_DIR) + "/host/gtk/main-window.png";
  std::remove(shot.c_str());
  HostRun run = run_host(home, "NOLVO_GTK_SCREENSHOT=" + quote(shot));
  ASSERT_EQ(run.code, 0) << "stdout:\n" << run.out << "\nstderr:\n" << run.err;
  std::string png = testing::read_file(shot);
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The window state of "main" was written at exit, in the portable data folder beside the program.
  std::string state = testing::read_file(home / "bin/nolvo-file-manager-data/.window-state.json");
  EXPECT_NE(state.find("\"main\""), std::string::npos) << state;
}

// The services through the real bridge: window controls, the store, fonts, menus, a tray icon,
// zoom, a global shortcut grab on X11, a window made and destroyed at run time. The tray icons
// (the main one and the page's) find no tray host: without a session bus they wait for a legacy
// system tray, said once; on a bus of their own (dbus-run-session) the indicators fall back to one.
TEST(GtkHost, ServicesAnswerThroughTheBridge) {
  require_display_tools();
  ASSERT_EQ(std::system("command -v dbus-run-session >/dev/null 2>&1"), 0) << "dbus-run-session is not installed (./scripts/setup)";
  const std::string unavailable = "tray: no session bus, only a legacy system tray can show the icon";
  for (bool bus : {false, true}) {
    SCOPED_TRACE(bus ? "a session bus without a tray host" : "no session bus");
    testing::TempDir home;
    std::string page = std::string(NOLVO_SOURCE_DIR) + "/host/gtk/testdata/services.html";
    std::string env = "NOLVO_GTK_TEST_PAGE=" + quote(page);
    env += bus ? " dbus-run-session --" : " DBUS_SESSION_BUS_ADDRESS=" + quote("unix:path=" + (home / "no-bus"));
    HostRun run = run_host(home, env);
    ASSERT_NE(run.code, 124) << "the host did not finish within 60 s\n" << run.err;
    ASSERT_EQ(run.code, 0) << "stdout:\n" << run.out << "\nstderr:\n" << run.err;
    // The accessibility registry, started on the bus of its own, may say a line first.
    size_t at = run.out.find("{\"done\"");
    ASSERT_NE(at, std::string::npos) << run.out;
    auto report = OrderedJson::parse(run.out.substr(at), nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_TRUE(report["ok"].get<bool>()) << report.dump(2);
    EXPECT_EQ(report["checks"].size(), 13u) << report.dump(2);
    size_t said = run.err.find(unavailable);
    EXPECT_EQ(said != std::string::npos, !bus) << run.err;
    if (said != std::string::npos) {
      EXPECT_EQ(run.err.find(unavailable, said + 1), std::string::npos) << run.err;
    }
  }
}

// The window service's set_position moves the real window: GDK finds it where it was asked to be.
TEST(GtkHost, SetPositionMovesTheRealWindow) {
  require_display_tools();
  testing::TempDir home;
  HostRun run = run_host(home, "NOLVO_GTK_TEST_MOVE=123,77");
  ASSERT_NE(run.code, 124) << "the host did not finish within 60 s\n" << run.err;
  EXPECT_EQ(run.code, 0) << "stdout:\n" << run.out << "\nstderr:\n" << run.err;
  EXPECT_NE(run.out.find(R"({"gdk":{"x":123,"y":77}})"), std::string::npos) << run.out;
}

// A moved window is saved at exit and comes back where it was at the next start.
TEST(GtkHost, TheMainWindowComesBackWhereItWasLeft) {
  require_display_tools();
  testing::TempDir home;
  HostRun moved = run_host(home, "NOLVO_GTK_TEST_MOVE=123,77");
  ASSERT_EQ(moved.code, 0) << "stdout:\n" << moved.out << "\nstderr:\n" << moved.err;
  HostRun again = run_host(home, "NOLVO_GTK_TEST_FRAME=1");
  ASSERT_EQ(again.code, 0) << "stdout:\n" << again.out << "\nstderr:\n" << again.err;
  EXPECT_NE(again.out.find(R"({"position":{"x":123,"y":77}})"), std::string::npos) << again.out;
}

// With no saved window state, the first window has the configured 1280 x 720, fitted into the
// work area: limited to it and centred in it, but never below the configured 500 x 300. It has
// no native frame.
TEST(GtkHost, FirstMainWindowHasTheConfiguredSizeFittedIntoTheScreen) {
  require_display_tools();
  struct Case { const char* screen; const char* frame; };
  const Case cases[] = {{"1600x1000x24", R"({"frame":{"width":1280,"height":720}})"},
                        {"1024x768x24", R"({"frame":{"width":1024,"height":720}})"},
                        {"480x280x24", R"({"frame":{"width":500,"height":300}})"}};
  for (const Case& c : cases) {
    testing::TempDir home;
    HostRun run = run_host(home, "NOLVO_GTK_TEST_FRAME=1", c.screen);
    ASSERT_NE(run.code, 124) << "the host did not finish within 60 s\n" << run.err;
    EXPECT_EQ(run.code, 0) << "stdout:\n" << run.out << "\nstderr:\n" << run.err;
    EXPECT_NE(run.out.find(c.frame), std::string::npos) << c.screen << ": " << run.out;
    EXPECT_NE(run.out.find(R"({"decorated":false})"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace nolvo::host::gtk
