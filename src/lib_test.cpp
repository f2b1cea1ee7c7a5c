/*
 * Checks start-up without a real event loop. A recording host takes the place of the shell, copies
 * what it is handed into public fields and returns a fixed number, so the tests can compare
 * identifier, services and settings afterwards. The installed case calls register_services
 * directly on a cleared portable cell, while the portable case goes through start_application as a
 * whole.
 */
#include "src/lib.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app_identity.hpp"
#include "src/startup_storage_bootstrap.hpp"

namespace nolvo {
namespace {

// Keeps registration order and duplicates, so comparing the result checks order and count as well
// as presence.
std::vector<std::string> names(const host::AppBuilder& builder) {
  std::vector<std::string> out;
  for (const auto& s : builder.services()) out.emplace_back(host::service_name(s.kind));
  return out;
}

// Records what start-up hands to the host instead of running a loop.
class RecordingHost final : public host::Host {
 public:
  int run(config::AppContext context, host::AppBuilder builder) override {
    identifier = context.config.identifier;
    services = names(builder);
    // Index 2 is window state only when autostart is left out; at() throws instead of reading past
    // the end if the list is shorter.
    window_state = builder.services().at(2).settings.dump();
    has_invoke = static_cast<bool>(builder.handlers().invoke);
    // 42 is none of start-up's own exit codes, so seeing it returned proves the host ran and its
    // result was passed through.
    return 42;
  }
  std::string identifier;
  std::vector<std::string> services;
  std::string window_state;
  bool has_invoke = false;
};

TEST(StartUp, InstalledProcessRegistersElevenServicesInOrder) {
  // The cell outlives a single test, so it is cleared here to get the installed list whatever ran
  // before.
  detail::reset_portable_cell_for_tests();
  host::AppBuilder builder;
  register_services(builder);
  EXPECT_EQ(names(builder), (std::vector<std::string>{"single-instance", "autostart", "store", "window-state",
                                                       "opener", "os", "dialog", "global-shortcut", "system-fonts",
                                                       "drag", "clipboard"}));
  EXPECT_EQ(builder.services()[1].settings.dump(), R"({"args":["--nolvo-autostart"]})");
}

TEST(StartUp, PortableProcessLeavesOutAutostart) {
  RecordingHost host;
  EXPECT_EQ(start_application(host), 42);
  ASSERT_NE(portable_cell(), nullptr);
  EXPECT_TRUE(host.identifier.starts_with("com.nolvo-file-manager.portable-"));
  // The prefix is followed by exactly 16 more characters; their value is left open.
  EXPECT_EQ(host.identifier.size(), std::string("com.nolvo-file-manager.portable-").size() + 16);
  EXPECT_EQ(host.services, (std::vector<std::string>{"single-instance", "store", "window-state", "opener", "os",
                                                      "dialog", "global-shortcut", "system-fonts", "drag",
                                                      "clipboard"}));
  EXPECT_EQ(host.window_state,
            R"({"tracked":["size","position","maximized","decorations","fullscreen"],"denylist":["quick-view"],)"
            R"("skipInitialRestore":["main"],"file":".window-state.json"})");
  EXPECT_TRUE(host.has_invoke);
}

TEST(StartUp, ContextIsTheSameEveryTime) {
  auto a = config::build_app_context();
  auto b = config::build_app_context();
  EXPECT_EQ(a.config.identifier, b.config.identifier);
  EXPECT_EQ(a.default_icon, b.default_icon);
  ASSERT_EQ(a.config.windows.size(), 3u);
  EXPECT_EQ(a.config.windows[0].label, "main");
  EXPECT_TRUE(a.config.windows[0].create);
  // The main window is created at start but stays hidden at first.
  EXPECT_FALSE(a.config.windows[0].visible);
  EXPECT_EQ(a.config.window("print-view")->title, "Nolvo File Manager | Print");
  EXPECT_EQ(a.config.window("nope"), nullptr);
}

}  // namespace
}  // namespace nolvo
