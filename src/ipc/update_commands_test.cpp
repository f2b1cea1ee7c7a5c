// The update commands: the distribution test, and the whole check against an HTTPS peer.

#include "src/ipc/update_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/json.hpp"
#include "platform/resolver.hpp"
#include "src/app_identity.hpp"
#include "src/app_updater/distribution.hpp"
#include "testing/headless_client.hpp"
#include "testing/local_http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/table_resolver.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::ipc {
namespace {

// Removes a variable for the scope, restoring it afterwards.
class ScopedUnset {
 public:
  explicit ScopedUnset(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::unsetenv(name);
  }
  ~ScopedUnset() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class UpdateCheckPeer : public ::testing::Test {
 protected:
  UpdateCheckPeer() : server_(ca_.leaf({"api.github.com"})) {
    resolver_.add("api.github.com", {{Ipv4Address{0x7F000001u}}});
    const std::string body = R"([{"draft":false,"tag_name":"v2.4.0","html_url":"https://github.com/r","assets":[)"
                             R"({"name":"nolvo-2.4.0-windows-portable.zip","browser_download_url":"https://github.com/p"},)"
                             R"({"name":"nolvo-setup.exe","browser_download_url":"https://github.com/s"}]}])";
    server_.server().Get("/repos/nolvo/nolvo-file-manager/releases", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    server_.start();
  }
  ~UpdateCheckPeer() override { detail::reset_portable_cell_for_tests(); }

  app_updater::ReleaseFeed feed() {
    std::string url = app_updater::releases_feed_url();
    url.replace(url.find("api.github.com"), 14, "api.github.com:" + std::to_string(server_.port()));
    return {[this] {
              platform::HttpSettings settings = app_updater::build_update_http_client(std::chrono::seconds(10))->settings();
              settings.lookup = platform::resolver_lookup(resolver_, settings.connect_timeout);
              return std::make_shared<const platform::HttpClient>(platform::HttpClient::ForTesting{}, std::move(settings),
                                                                  ca_.ca_pem());
            },
            url};
  }

  testing::TestCa ca_;
  testing::TableResolver resolver_;
  testing::LocalHttpServer server_;
  ScopedUnset snap_{"SNAP"};
  ScopedUnset flatpak_{"FLATPAK_ID"};
};

TEST_F(UpdateCheckPeer, ManagedExternallyAnswersNoUpdateWithoutARequest) {
  for (const char* variable : {"SNAP", "FLATPAK_ID"}) {
    testing::ScopedEnv empty(variable, "");
    EXPECT_TRUE(app_updater::app_updates_managed_externally()) << variable;
    auto result = app_updater::check_for_updates("2.3.0", feed());
    ASSERT_TRUE(result);
    EXPECT_EQ(dump_compact(app_updater::to_json(*result)),
              R"({"updateAvailable":false,"latestVersion":"2.3.0","releaseUrl":"","installerDownloadUrl":null,"installerFileName":null})");
  }
  EXPECT_EQ(server_.hits(), 0);
  EXPECT_FALSE(app_updater::app_updates_managed_externally());
}

TEST_F(UpdateCheckPeer, PortableCellChoosesTheInstaller) {
  detail::reset_portable_cell_for_tests();
  auto installed = app_updater::check_for_updates("2.3.0", feed());
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed->installer_file_name, "nolvo-setup.exe");
  EXPECT_EQ(installed->latest_version, "2.4.0");

  set_portable_cell({"/tmp/portable-data", "/tmp"});
  auto portable = app_updater::check_for_updates("2.3.0", feed());
  ASSERT_TRUE(portable) << portable.error().message;
  EXPECT_EQ(portable->installer_file_name, "nolvo-2.4.0-windows-portable.zip");
  EXPECT_EQ(server_.hits(), 2);
}

TEST(UpdateCommands, ThroughTheHeadlessHost) {
  testing::HeadlessClient managed(NOLVO_HEADLESS_BIN, {"SNAP="});
  EXPECT_EQ(managed.call("app_updates_managed_externally", testing::HeadlessClient::Json::object())["value"].dump(), "true");
  auto answer = managed.call("check_for_updates", {{"currentVersion", "dev"}});
  EXPECT_EQ(answer["value"].dump(),
            R"({"updateAvailable":false,"latestVersion":"dev","releaseUrl":"","installerDownloadUrl":null,"installerFileName":null})");
  auto refused = managed.call("check_for_updates", testing::HeadlessClient::Json::object());
  EXPECT_EQ(refused["ok"], false) << refused.dump();
}

}  // namespace
}  // namespace nolvo::ipc
