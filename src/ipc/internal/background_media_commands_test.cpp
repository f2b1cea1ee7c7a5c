// The background media commands through the headless host, with a server on 127.0.0.1 that
// the downloads must refuse as internal.

#include <gtest/gtest.h>

#include <string>

#include "testing/headless_client.hpp"
#include "testing/local_http_server.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

TEST(BackgroundMediaCommands, CopyDownloadAndCache) {
  testing::TempDir dir;
  testing::LocalHttpServer local;
  local.server().Get("/img", [](const httplib::Request&, httplib::Response& res) { res.set_content("px", "image/png"); });
  local.start();
  testing::write_file(dir / "src/a.jpg", "a");
  testing::write_file(dir / "bg/a.jpg", "old");
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  Json copied = client.call("copy_files_to_backgrounds",
                            {{"sourcePaths", {dir / "src/a.jpg", dir / "src/none.jpg"}}, {"destinationPath", dir / "bg"}});
  EXPECT_EQ(copied["value"], Json::array({dir / "bg/a (1).jpg"})) << copied.dump();

  // The server on 127.0.0.1 is an internal target: both downloads refuse it without a request.
  Json downloaded = client.call("download_url_to_path", {{"url", local.url("/img")}, {"destPath", dir / "dl/sub/.."}});
  EXPECT_EQ(downloaded["error"], "Access denied: target host is not allowed") << downloaded.dump();
  EXPECT_FALSE(testing::entry_exists(dir / "dl/sub/image.jpg"));

  Json args = {{"url", local.url("/img")}, {"cacheDir", dir / "cache"}, {"filename", "k.png"}};
  Json internal = client.call("resolve_background_source_to_cache", args);
  EXPECT_EQ(internal["error"], "Access denied: target host is not allowed") << internal.dump();
  // A cached file is answered whatever the address.
  testing::write_file(dir / "cache/k.png", "cached");
  EXPECT_EQ(client.call("resolve_background_source_to_cache", args)["value"], dir / "cache/k.png");
  args["url"] = "HTTP://127.0.0.1/img";
  args["filename"] = "other.png";
  Json refused = client.call("resolve_background_source_to_cache", args);
  EXPECT_EQ(refused["error"], "URL must be http or https") << refused.dump();
  EXPECT_EQ(local.hits(), 0);

  Json missing = client.call("download_url_to_path", {{"url", local.url("/img")}});
  EXPECT_FALSE(missing["ok"].get<bool>()) << missing.dump();
}

}  // namespace
}  // namespace nolvo::ipc
