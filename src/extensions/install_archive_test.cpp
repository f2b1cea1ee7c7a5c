// Archive installs against an HTTPS server on the loopback address, the web and code-load hosts
// mapped to it.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "src/archive/zip_fixture.hpp"
#include "src/extensions/install.hpp"
#include "testing/local_http_server.hpp"
#include "testing/loopback_address_policy.hpp"
#include "testing/table_resolver.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::extensions {
namespace {

using testing::read_file;
using testing::write_file;

using nolvo::testing::kLoopbackIpv4;

using nolvo::testing::names_in;

// Each test registers its routes, calls start() and then runs download_extension with env_, which
// joins the test client, the stubbed retries and the host names.
class ArchiveInstall : public ::testing::Test {
 protected:
  // One certificate covers both host names. It is issued by ca_, which therefore has to stay
  // declared above server_.
  ArchiveInstall() : server_(ca_.leaf({"github.test", "codeload.test"})) {
    resolver_.add("github.test", {{kLoopbackIpv4}});
    resolver_.add("codeload.test", {{kLoopbackIpv4}});
    // A fixed clock and a sleep that returns at once let the retries run through without real
    // waiting.
    retry_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    retry_.sleep = [](std::chrono::milliseconds) {};
    // The client gets the test's own resolver, address policy and CA certificate, so its https
    // requests to the two test names reach and accept the local server.
    env_.build_client = [this] {
      return build_extension_http_client(ForTesting{}, resolver_, policy_, ca_.ca_pem());
    };
    env_.retry = &retry_;
    env_.timing.retry_pause = std::chrono::milliseconds(0);
    env_.timing.trash_pause = std::chrono::milliseconds(0);
  }

  // A tag archive made by the zip tool: every entry under "repo-1.0/".
  std::string tag_zip(const std::string& version) {
    const std::string root = tmp_ / ("zip-" + version);
    write_file(root + "/repo-1.0/package.json", R"({"id":"demo","version":")" + version + "\"}");
    write_file(root + "/repo-1.0/lib/main.js", "main " + version);
    const std::string zip = root + "/out.zip";
    // Running zip from inside the root makes the entry names start at "repo-1.0/" instead of
    // carrying the temp path.
    const std::string command = "cd '" + root + "' && zip -qr out.zip repo-1.0";
    // EXPECT is needed here, since a fatal ASSERT can't be used in a function that returns a
    // value.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_file(zip);
  }

  void serve(const std::string& path, std::string body) {
    server_.server().Get(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/zip");
    });
  }

  // The code-load name includes the port, which is known only once the server runs. With it, a
  // fallback URL leads back to this same server.
  void start() {
    server_.start();
    env_.hosts.web = "github.test";
    env_.hosts.code_load = "codeload.test:" + std::to_string(port());
  }

  // The last colon is the one before the port: a URL ending in ":8443/" leaves "8443/", and stoi
  // stops at the slash.
  int port() const {
    std::string url = server_.url("/");
    return std::stoi(url.substr(url.rfind(':') + 1));
  }

  // No digest is given, so these requests depend on https to be accepted.
  ExtensionArchiveRequest request(const std::string& path, const std::string& version = "1.0") {
    return {.extension_id = "demo",
            .download_url = server_.url_for("github.test", path),
            .version = version,
            .integrity = std::nullopt,
            .cancellation_id = std::nullopt};
  }

  testing::TempDir tmp_;
  // This and ext_ are built from tmp_, which must stay declared above them. They are only paths:
  // the fixture creates neither folder, so a test can check that a refused request made none.
  Result<std::string> app_ = tmp_ / "app";
  std::string ext_ = tmp_ / "app/extensions";
  testing::TestCa ca_;
  testing::LocalHttpServer server_;
  testing::TableResolver resolver_;
  testing::LoopbackAddressPolicy policy_;
  RetryEnvironment retry_;
  ArchiveInstallEnvironment env_;
};

TEST_F(ArchiveInstall, TagArchiveInstallsItsTopFolderContents) {
  serve("/owner/repo/archive/refs/tags/v1.zip", tag_zip("1.0"));
  start();
  auto r = download_extension(app_, request("/owner/repo/archive/refs/tags/v1.zip"), env_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(read_file(ext_ + "/demo/lib/main.js"), "main 1.0");
  // The ".temp" folder itself is kept after an install; only its contents are removed.
  EXPECT_EQ(names_in(ext_), (std::vector<std::string>{".temp", "demo"}));
  EXPECT_TRUE(names_in(ext_ + "/.temp").empty());
}

TEST_F(ArchiveInstall, WebHostFailingFallsBackToCodeLoad) {
  int web_hits = 0;
  server_.server().Get("/owner/repo/archive/refs/tags/v2.zip", [&](const httplib::Request&, httplib::Response& res) {
    ++web_hits;
    res.status = 503;
  });
  serve("/owner/repo/zip/refs/tags/v2", tag_zip("2.0"));
  start();
  auto r = download_extension(app_, request("/owner/repo/archive/refs/tags/v2.zip", "2.0"), env_);
  ASSERT_TRUE(r) << r.error().message;
  // The web host is tried at least four times with status 503 before the code-load copy is used.
  EXPECT_GE(web_hits, 4);
  EXPECT_EQ(read_file(ext_ + "/demo/lib/main.js"), "main 2.0");
}

TEST_F(ArchiveInstall, UnsafeEntryLeavesInstalledVersionAndNoWorkFiles) {
  write_file(ext_ + "/demo/package.json", "installed");
  const std::string bad = tmp_ / "bad.zip";
  // The bad entry follows a good one, so the refusal must also leave nothing of "top/ok.txt"
  // behind.
  ASSERT_TRUE(archive::testing::write_raw_zip(bad, {{.name = "top/ok.txt", .data = "ok"}, {.name = "../x", .data = "x"}}));
  serve("/bad.zip", read_file(bad));
  start();
  auto r = download_extension(app_, request("/bad.zip"), env_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Zip contains unsafe path entry");
  EXPECT_EQ(read_file(ext_ + "/demo/package.json"), "installed");
  // Staging folders lie directly in ".temp", where "../x" would land, so the empty folder also
  // shows that the entry was not written there.
  EXPECT_TRUE(names_in(ext_ + "/.temp").empty());
  EXPECT_FALSE(nolvo::testing::entry_exists(tmp_ / "app/x"));
}

TEST_F(ArchiveInstall, RefusesUnsafeIdsVersionsAndPlainHttpWithoutDigest) {
  start();
  auto bad_id = request("/x.zip");
  bad_id.extension_id = "a/b";
  EXPECT_EQ(download_extension(app_, bad_id, env_).error().message,
            "Invalid extension id: must be a single safe path component");
  EXPECT_EQ(download_extension(app_, request("/x.zip", ".."), env_).error().message,
            "Invalid version: must be a single safe path component");
  // Stays ahead of the plain-http case, whose id and version are valid and which may get as far as
  // creating work folders.
  EXPECT_FALSE(nolvo::testing::entry_exists(tmp_ / "app"));
  auto plain = request("/x.zip");
  plain.download_url = "http://github.test:" + std::to_string(port()) + "/x.zip";
  auto r = download_extension(app_, plain, env_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("integrity digest required"), std::string::npos) << r.error().message;
  // None of the three refusals cost a request to the server.
  EXPECT_EQ(server_.hits(), 0);
}

TEST_F(ArchiveInstall, TwoInstallsOfOneIdRunOneAfterTheOther) {
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  const std::string body = tag_zip("1.0");
  // Counts the requests in progress and records the peak. The 50 ms pause holds each one open, so
  // installs that were not serialized would overlap and push the peak to 2.
  server_.server().Get("/slow.zip", [&](const httplib::Request&, httplib::Response& res) {
    most = std::max(most.load(), ++running);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --running;
    res.set_content(body, "application/zip");
  });
  start();
  std::thread first([&] { EXPECT_TRUE(download_extension(app_, request("/slow.zip"), env_)); });
  std::thread second([&] { EXPECT_TRUE(download_extension(app_, request("/slow.zip"), env_)); });
  first.join();
  second.join();
  // Two hits show that both installs really downloaded, so the peak of 1 comes from their order
  // and not from one being skipped.
  EXPECT_EQ(server_.hits(), 2);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(read_file(ext_ + "/demo/lib/main.js"), "main 1.0");
}

// A ZIP that unpacks to more than 256 times its size (the bound scaled down here) is refused
// before anything is written, and no work file stays.
TEST_F(ArchiveInstall, UnpackedSizeIsBoundedByTheArchivesSize) {
  write_file(ext_ + "/demo/package.json", "installed");
  const std::string bomb = tmp_ / "bomb.zip";
  ASSERT_TRUE(archive::testing::write_raw_zip(
      bomb, {{.name = "top/zeros", .data = std::string(8 << 20, '\0'), .method = archive::testing::kDeflate}}));
  serve("/bomb.zip", read_file(bomb));
  start();
  // Eight MiB of zeros deflate to roughly 8 KiB, and 256 times that is about 2 MiB, well short of
  // the unpacked 8 MiB. The 64 KiB minimum is lower still and does not lift the bound.
  env_.unpacked = {.min = 64 << 10, .max = 1ull << 30};
  auto r = download_extension(app_, request("/bomb.zip"), env_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to read zip archive: decoded data exceeds the limit of "))
      << r.error().message;
  EXPECT_EQ(read_file(ext_ + "/demo/package.json"), "installed");
  EXPECT_EQ(names_in(ext_), (std::vector<std::string>{".temp", "demo"}));
  EXPECT_TRUE(names_in(ext_ + "/.temp").empty());

  // The same archive within a larger bound installs.
  env_.unpacked = {.min = 16 << 20, .max = 1ull << 30};
  // A minimum of 16 MiB exceeds the 8 MiB of content, so the archive's small size no longer
  // matters. It also shows that the refused attempt does not block a later one.
  ASSERT_TRUE(download_extension(app_, request("/bomb.zip"), env_));
  EXPECT_EQ(read_file(ext_ + "/demo/zeros").size(), size_t{8} << 20);
}

}  // namespace
}  // namespace nolvo::extensions
