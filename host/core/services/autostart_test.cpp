// The start-with-the-system entry, in process (the headless program always runs portable, where
// the service is not registered).

#include <gtest/gtest.h>

#include "host/core/app.hpp"
#include "host/core/builder.hpp"
#include "host/core/services/service.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::host::services {
namespace {

// Stands in for a real window front end: post runs its task at once on the calling thread, so the
// test needs no event loop.
class NullFrontend final : public Frontend {
 public:
  void send_event(std::string_view, std::string_view, const OrderedJson&) override {}
  void post(std::function<void()> task) override { task(); }
  void exit(int) override {}
};

// Looks the command up in the service table and calls it directly with a hand-made message from
// window "main". The name must be one the table holds, since the lookup result is dereferenced
// unchecked.
IpcReply run(const AppHandle& app, std::string_view command) {
  IpcMessage message;
  message.command = "plugin:autostart|" + std::string(command);
  message.window = "main";
  config::AccessTables tables;
  Call call{app, tables, {}, message, "autostart", command};
  return find_command("autostart", command)->run(call);
}

TEST(Autostart, EnableWritesADesktopEntryThatDisableRemoves) {
  nolvo::testing::TempDir home;
  // Points the service's config folder at the temporary directory, so the entry lands there and
  // not in the user's own autostart folder.
  nolvo::testing::ScopedEnv config_home("XDG_CONFIG_HOME", home.path());
  config::AppContext context{.config = {}, .assets = config::EmbeddedAssetTable({}, {}, {}), .default_icon = {},
                             .package = {}, .access = {}};
  context.config.identifier = "com.example.files";
  // The line break tries to smuggle a second key into the entry; it must end up as a space inside
  // Name.
  context.config.product_name = "Files\nX-Evil=1";
  AppBuilder builder;
  // The braces build {"args": ["--nolvo-autostart", "a b$"]}; the second argument has a space and
  // a dollar sign to exercise the quoting.
  builder.register_service({ServiceKind::kAutostart, OrderedJson{{"args", {"--nolvo-autostart", "a b$"}}}});
  NullFrontend frontend;
  std::shared_ptr<App> app = builder.build(std::move(context), frontend);
  AppHandle handle = app->handle();

  EXPECT_EQ(*run(handle, "is_enabled"), OrderedJson(false));
  ASSERT_TRUE(run(handle, "enable"));
  EXPECT_EQ(*run(handle, "is_enabled"), OrderedJson(true));
  std::string entry = nolvo::testing::read_file(home / "autostart/com.example.files.desktop");
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Files X-Evil=1\nExec=\"")) << entry;
  // The match starts at the closing quote of the executable path, which differs between machines,
  // and ends at the line break, so no further argument can follow.
  EXPECT_NE(entry.find("\" \"--nolvo-autostart\" \"a b\\$\"\n"), std::string::npos) << entry;
  ASSERT_TRUE(run(handle, "disable"));
  EXPECT_EQ(*run(handle, "is_enabled"), OrderedJson(false));
  EXPECT_TRUE(run(handle, "disable"));  // nothing to remove is no failure
}

}  // namespace
}  // namespace nolvo::host::services
