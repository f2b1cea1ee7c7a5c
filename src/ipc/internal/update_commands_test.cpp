// The update commands: the distribution test, and the whole check against an HTTPS peer.

#include "src/ipc/internal/update_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/json.hpp"
#include "platform/resolver.hpp"
#include "src/app_identity.hpp"
#include "src/app_updater/distribution.hpp"
#include "testing/event_recorder.hpp"
#include "testing/headless_client.hpp"
#include "testing/local_http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/table_resolver.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::ipc {
namespace {

// Removes a variable for the scope, restoring it afterwards.
class ScopedUnset {
 public:
  explicit ScopedUnset(const char* name) : name_(name) {
    // Copied before unsetenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::unsetenv(name);
  }
  ~ScopedUnset() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the fixture passes string
  // literals.
  const char* name_;
  // Empty when the variable was not set, which differs from a variable set to an empty string:
  // only the latter is put back.
  std::optional<std::string> old_;
};

// Serves a fixed release list over HTTPS from a local server that holds a certificate for the real
// API host name. The feed's lookup goes through resolver_ and its client is given the test CA, so
// the checks run the whole request path without leaving the machine.
class UpdateCheckPeer : public ::testing::Test {
 protected:
  UpdateCheckPeer() : server_(ca_.leaf({"api.github.com"})) {
    // The high byte 0x7F is 127, so the name resolves to the loopback address, where server_
    // listens.
    resolver_.add("api.github.com", {{Ipv4Address{0x7F000001u}}});
    // The portable archive comes before the setup program, so a test that gets the setup program
    // shows that the choice does not go by position.
    const std::string body = R"([{"draft":false,"tag_name":"v2.4.0","html_url":"https://github.com/r","assets":[)"
                             R"({"name":"nolvo-2.4.0-windows-portable.zip","browser_download_url":"https://github.com/p"},)"
                             R"({"name":"nolvo-setup.exe","browser_download_url":"https://github.com/s"}]}])";
    server_.server().Get("/repos/nolvo/nolvo-file-manager/releases", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    server_.start();
  }
  // The portable cell lives outside the fixture, so a value set by one test would otherwise reach
  // the next.
  ~UpdateCheckPeer() override { detail::reset_portable_cell_for_tests(); }

  // The returned feed captures this and must not be used after the fixture is gone.
  app_updater::ReleaseFeed feed() {
    std::string url = app_updater::releases_feed_url();
    // 14 is the length of the host name, which is replaced by itself plus the server's port. If
    // the feed URL lost that host, find would give npos and replace would throw.
    url.replace(url.find("api.github.com"), 14, "api.github.com:" + std::to_string(server_.port()));
    return {[this] {
              // Starts from the real update client's settings and changes only the lookup, so the
              // other settings are tested as they are used.
              platform::HttpSettings settings = app_updater::build_update_http_client(std::chrono::seconds(10))->settings();
              settings.lookup = platform::resolver_lookup(resolver_, settings.connect_timeout);
              return std::make_shared<const platform::HttpClient>(platform::HttpClient::ForTesting{}, std::move(settings),
                                                                  ca_.ca_pem());
            },
            url};
  }

  // The order of these members matters: they are built in declaration order, and server_ needs a
  // certificate issued by ca_.
  testing::TestCa ca_;
  testing::TableResolver resolver_;
  testing::LocalHttpServer server_;
  // Both variables are cleared for each test here, so a run started inside such a package still
  // begins as unmanaged.
  ScopedUnset snap_{"SNAP"};
  ScopedUnset flatpak_{"FLATPAK_ID"};
};

TEST_F(UpdateCheckPeer, ManagedExternallyAnswersNoUpdateWithoutARequest) {
  for (const char* variable : {"SNAP", "FLATPAK_ID"}) {
    // An empty value is enough: the presence of the variable decides, not its content.
    testing::ScopedEnv empty(variable, "");
    EXPECT_TRUE(app_updater::app_updates_managed_externally()) << variable;
    auto result = app_updater::check_for_updates("2.3.0", feed());
    ASSERT_TRUE(result);
    // The current version comes back as the latest one, and the links stay empty or null.
    EXPECT_EQ(dump_compact(app_updater::to_json(*result)),
              R"({"updateAvailable":false,"latestVersion":"2.3.0","releaseUrl":"","installerDownloadUrl":null,"installerFileName":null})");
  }
  EXPECT_EQ(server_.hits(), 0);
  // The loop's ScopedEnv objects are gone by now, so the answer follows the environment at each
  // call and is not remembered.
  EXPECT_FALSE(app_updater::app_updates_managed_externally());
}

TEST_F(UpdateCheckPeer, PortableCellChoosesTheInstaller) {
  detail::reset_portable_cell_for_tests();
  auto installed = app_updater::check_for_updates("2.3.0", feed());
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed->installer_file_name, "nolvo-setup.exe");
  // The tag v2.4.0 loses its leading v.
  EXPECT_EQ(installed->latest_version, "2.4.0");

  // The same feed and version now give the portable archive, so the cell alone makes the
  // difference.
  set_portable_cell({"/tmp/portable-data", "/tmp"});
  auto portable = app_updater::check_for_updates("2.3.0", feed());
  ASSERT_TRUE(portable) << portable.error().message;
  EXPECT_EQ(portable->installer_file_name, "nolvo-2.4.0-windows-portable.zip");
  // One request for each check: the second is not answered from the first.
  EXPECT_EQ(server_.hits(), 2);
}

TEST_F(UpdateCheckPeer, InstallerDownloadUnderSnapTouchesNothing) {
  testing::TempDir dir;
  testing::ScopedEnv home("HOME", dir / "home");
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  testing::write_file(dir / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  testing::EventRecorder recorder;
  app_updater::InstallerDownloadEnvironment env = app_updater::installer_download_environment(recorder.sink());
  EXPECT_FALSE(env.portable_folder);
  // The folder comes from user-dirs.dirs, with $HOME replaced by the HOME set above.
  EXPECT_EQ(env.downloads_folder(), dir / "home/Fetched");
  // Points the download at the local server, so that a request, if one were made, would show up in
  // hits(). The timeout argument is ignored.
  env.build_client = [client = feed().client](std::chrono::seconds) { return client(); };
  const app_updater::InstallerDownloadRequest request{server_.url_for("api.github.com", "/setup.exe"), "Setup.exe", "dl"};

  // Set only after env was built, so the refusal has to come from the download call itself.
  testing::ScopedEnv snap("SNAP", "/snap/nolvo/1");
  auto refused = app_updater::download_release_installer(request, env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Installer download is not available for this distribution.");
  // The refusal comes before the folder is created, a request is sent or a progress event is
  // emitted.
  EXPECT_FALSE(std::filesystem::exists(dir / "home/Fetched"));
  EXPECT_EQ(server_.hits(), 0);
  EXPECT_TRUE(recorder.snapshot().empty());

  // An environment built after the cell is set carries the cell's first path as its portable
  // folder.
  set_portable_cell({dir / "portable", dir.path()});
  EXPECT_EQ(app_updater::installer_download_environment(recorder.sink()).portable_folder, dir / "portable");
}

TEST(UpdateCommands, ThroughTheHeadlessHost) {
  testing::HeadlessClient managed(NOLVO_HEADLESS_BIN, {"SNAP="});
  EXPECT_EQ(managed.call("app_updates_managed_externally", testing::HeadlessClient::Json::object())["value"].dump(), "true");
  auto answer = managed.call("check_for_updates", {{"currentVersion", "dev"}});
  // The text dev is returned unchanged: a managed answer does not need a version number.
  EXPECT_EQ(answer["value"].dump(),
            R"({"updateAvailable":false,"latestVersion":"dev","releaseUrl":"","installerDownloadUrl":null,"installerFileName":null})");
  // The missing currentVersion fails in decoding, so a managed host reports it too.
  auto refused = managed.call("check_for_updates", testing::HeadlessClient::Json::object());
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  auto installer = managed.call("download_release_installer",
                                {{"downloadUrl", "https://github.com/x/setup.exe"}, {"fileName", "Setup.exe"}});
  EXPECT_EQ(installer["error"], "Installer download is not available for this distribution.") << installer.dump();

  testing::HeadlessClient unmanaged(NOLVO_HEADLESS_BIN);
  // A null progressEventId is accepted like a missing one, and the request gets as far as the
  // check of the target host.
  auto internal = unmanaged.call("download_release_installer", {{"downloadUrl", "https://127.0.0.1/setup.exe"},
                                                                {"fileName", "Setup.exe"},
                                                                {"progressEventId", nullptr}});
  EXPECT_EQ(internal["error"], "Access denied: target host is not allowed") << internal.dump();
  auto no_name = unmanaged.call("download_release_installer", {{"downloadUrl", "https://github.com/x"}});
  EXPECT_EQ(no_name["ok"], false) << no_name.dump();
}

}  // namespace
}  // namespace nolvo::ipc
