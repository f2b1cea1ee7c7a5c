/*
 * Exercises the update check from single functions up to a whole fetch. The first tests hand
 * version texts, tags, asset lists and release bodies to the functions directly, with selection
 * fed through the parser so that it sees what a real body would yield. The ReleaseFeedPeer tests
 * run fetch_update_check over TLS against a local server: each sets the answer, starts the server,
 * calls check() and then inspects the result.
 */
#include "src/app_updater/internal/release_check.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "platform/resolver.hpp"
#include "src/app_updater/http_clients.hpp"
#include "testing/local_http_server.hpp"
#include "testing/table_resolver.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::app_updater {
namespace {

constexpr std::chrono::seconds kFeedPeerConnectTimeout{300};

// The base is major * 1,000,000 + minor * 1,000 and so on, times 100,000, plus a rank. A full
// release ranks 99,999, above its pre-releases: alpha starts at 10,000, beta at 20,000, rc at
// 30,000, and the digits behind the word are added, so beta.1.2 gives 20,012. A number too big for
// 64 bits counts as 0. Parts can carry over: 1.1000.0 scores the same as 2.0.0.
TEST(VersionScore, Table) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"2.3.0", 200300099999},        {"v2.3.0", 200300099999},       {"2.3.0-beta.2", 200300020002},
      {"2.3.0-RC1", 200300030001},    {"2.3.0-beta.1.2", 200300020012}, {"2.3.0-pre.7", 200300000007},
      {"2.3.0-", 200300000000},       {"2.4.0-alpha", 200400010000},  {"v2.4.0-rc.1", 200400030001},
      {"2.4", 200400099999},          {"2.4.0", 200400099999},        {"1.1000.0", 200000099999},
      {"2.0.0", 200000099999},        {"0.0.0", 99999},               {"", 99999},
      {"abc", 99999},                 {"vv+2.3.0", 200300099999},     {"2.3.0-rc.99999999999999999999", 200300030000},
      {"18446744073709551616.0.0", 99999},
  };
  for (auto [text, score] : cases) EXPECT_EQ(version_score(text), score) << text;
  // Scores wrap modulo 2^64 rather than fail.
  EXPECT_EQ(version_score("18446744073709551615.0.0"), (UINT64_MAX * 1'000'000 * 100'000) + 99'999);
}

TEST(ReleaseTag, AcceptedAndRefused) {
  for (const char* tag : {"2.3.1", "v2.3.1", " v2.3.1 ", "v2.4.0-beta.2", "10.0.0-anything-goes"}) {
    EXPECT_TRUE(is_release_tag(tag)) << tag;
  }
  // A tag needs exactly three numeric parts, so 2.3 fails here although version_score takes it.
  // Only one lower-case v may lead, and extra text needs a hyphen, which rules out 2.3.1+build.5.
  for (const char* tag : {"2.3", "2.3.1.4", "V2.3.1", "vv2.3.1", "release-2.3.1", "2.3.1+build.5", "2.3.x", "v", "",
                          "2..3", "2.3.1."}) {
    EXPECT_FALSE(is_release_tag(tag)) << tag;
  }
}

Json asset(const char* name, const char* url = "https://github.com/a") {
  return Json{{"name", name}, {"browser_download_url", url}};
}

Json release(const char* tag, std::vector<Json> assets, bool draft = false) {
  return Json{{"draft", draft}, {"tag_name", tag}, {"html_url", std::string("https://github.com/r/") + tag}, {"assets", assets}};
}

std::optional<std::string> chosen_tag(const Json& list, std::string_view current, bool portable = false) {
  auto chosen = select_update_release(parse_github_releases(list.dump()), current, portable);
  if (!chosen) return std::nullopt;
  return chosen->release.tag_name;
}

TEST(SelectUpdateRelease, DraftsTiesPreReleasesAndFallbacks) {
  Json draft_highest = Json::array({release("3.0.0", {asset("a-setup.exe")}, true), release("2.4.0", {asset("a-setup.exe")})});
  EXPECT_EQ(chosen_tag(draft_highest, "2.3.0"), "2.4.0");
  // An entry without the draft key is dropped by the parser, even though 3.0.0 would otherwise
  // win.
  Json no_draft_key = release("3.0.0", {asset("a-setup.exe")});
  no_draft_key.erase("draft");
  EXPECT_EQ(chosen_tag(Json::array({no_draft_key}), "2.3.0"), std::nullopt);

  Json tie = Json::array({release("2.4.0", {asset("a-setup.exe", "first")}), release("v2.4.0", {asset("a-setup.exe", "second")})});
  auto chosen = select_update_release(parse_github_releases(tie.dump()), "2.3.0", false);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->asset.download_url, "second");

  // A full release outranks its own pre-releases: 99,999 against 20,002 for beta.2, so 2.3.0 is
  // offered here, while rc.9 is not offered to 2.3.0.
  Json one = Json::array({release("2.3.0", {asset("a-setup.exe")})});
  EXPECT_EQ(chosen_tag(one, "2.3.0-beta.2"), "2.3.0");
  EXPECT_EQ(chosen_tag(Json::array({release("2.3.0-rc.9", {asset("a-setup.exe")})}), "2.3.0"), std::nullopt);

  Json newer_without_installer =
      Json::array({release("v2.4.0", {asset("notes.txt")}), release("v2.3.5", {asset("app_2.3.5_x64-setup.exe")}),
                   release("v2.3.9", {asset("a.exe")})});
  // v2.4.0 scores highest but has no fitting asset, so v2.3.9 wins, for which a plain .exe is
  // enough.
  EXPECT_EQ(chosen_tag(newer_without_installer, "2.3.0"), "v2.3.9");
  // Neither dev nor the empty string holds a number, so both score like 0.0.0 and v2.3.9 counts as
  // newer.
  EXPECT_EQ(chosen_tag(newer_without_installer, "dev"), "v2.3.9");
  EXPECT_EQ(chosen_tag(newer_without_installer, ""), "v2.3.9");
}

std::optional<std::string> matched(std::vector<Json> assets, bool portable) {
  auto asset = match_installer_asset(assets, portable);
  if (!asset) return std::nullopt;
  return asset->file_name;
}

TEST(MatchInstallerAsset, InstalledAndPortableRules) {
  EXPECT_EQ(matched({asset("app.exe"), asset("app-portable.exe"), asset("app-setup.exe")}, false), "app-setup.exe");
  EXPECT_EQ(matched({asset("app.exe"), asset("tool.exe")}, false), "app.exe");
  EXPECT_EQ(matched({asset("app.msi"), Json::object()}, false), std::nullopt);
  // Outside portable mode a broken entry ends the match with nothing: a numeric name hides the
  // app-setup.exe after it, and in the last case a setup entry without a URL is not passed over
  // for b-setup.exe.
  EXPECT_EQ(matched({asset("app.exe"), Json{{"name", 5}}, asset("app-setup.exe")}, false), std::nullopt);
  EXPECT_EQ(matched({asset("APP_SETUP.EXE")}, false), "APP_SETUP.EXE");
  EXPECT_EQ(matched({asset("ÀPP-NSIS.EXE")}, false), "ÀPP-NSIS.EXE");
  EXPECT_EQ(matched({Json{{"name", "a-setup.exe"}}, asset("b-setup.exe")}, false), std::nullopt);

  EXPECT_EQ(matched({asset("App-2.4.0-Windows-Portable.ZIP"), asset("app-setup.exe")}, true), "App-2.4.0-Windows-Portable.ZIP");
  EXPECT_EQ(matched({asset("-windows-portable.zip")}, true), "-windows-portable.zip");
  // The portable search does pass over incomplete entries, whether name or URL is missing, and
  // takes the first complete one.
  EXPECT_EQ(matched({Json::object(), Json{{"name", "a-windows-portable.zip"}}, asset("b-windows-portable.zip")}, true),
            "b-windows-portable.zip");
  EXPECT_EQ(matched({asset("app-setup.exe")}, true), std::nullopt);
}

TEST(ParseGithubReleases, KeepsUsableEntriesInOrder) {
  EXPECT_TRUE(parse_github_releases(R"({"message":"Not Found"})").empty());
  EXPECT_TRUE(parse_github_releases("not json").empty());
  EXPECT_TRUE(parse_github_releases(std::string(10000, '[')).empty());
  // Two of the four entries stay. A draft given as a string and the bare 5 are dropped, but wrong
  // types elsewhere are tolerated: an assets object becomes an empty list and a numeric html_url
  // an empty text.
  auto list = parse_github_releases(
      R"([{"draft":false,"tag_name":" v2.4.0 ","assets":{}},{"draft":"false","tag_name":"2.5.0"},5,)"
      R"({"draft":false,"tag_name":"2.3.0","html_url":7,"assets":[1]}])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].tag_name, "v2.4.0");
  EXPECT_TRUE(list[0].assets.empty());
  EXPECT_EQ(list[1].html_url, "");
  EXPECT_EQ(list[1].assets.size(), 1u);
}

TEST(UpdateCheckResult, KeysInOrder) {
  EXPECT_EQ(serialize_update_check_result(no_update("1.0")),
            R"({"updateAvailable":false,"latestVersion":"1.0","releaseUrl":"","installerDownloadUrl":null,"installerFileName":null})");
}

// The service's API host on an HTTPS peer on 127.0.0.1.
class ReleaseFeedPeer : public ::testing::Test {
 protected:
  ReleaseFeedPeer() : server_(ca_.leaf({"api.github.com", "github.com"})) {
    for (const char* name : {"api.github.com", "github.com"}) resolver_.add(name, {{Ipv4Address{0x7F000001u}}});
  }

  Result<UpdateCheckResult> check(std::string_view current, bool portable = false) {
    // Starting from the production client's settings keeps its rules in the test; only the
    // time-outs, the name lookup and the CA are replaced.
    platform::HttpSettings settings = build_update_http_client(std::chrono::seconds(10))->settings();
    // The peer answers at once; the time-outs only guard against a hang, so a loaded machine
    // that takes seconds for ten TLS handshakes does not fail the test.
    settings.connect_timeout = kFeedPeerConnectTimeout;
    settings.total_timeout = std::nullopt;
    settings.lookup = platform::resolver_lookup(resolver_, settings.connect_timeout);
    platform::HttpClient client(platform::HttpClient::ForTesting{}, std::move(settings), ca_.ca_pem());
    std::string feed = releases_feed_url();
    // Only the port is added, so the host still matches the resolver table and the certificate.
    // The 14 is the length of api.github.com; replace would throw std::out_of_range if the URL
    // lacked that host.
    feed.replace(feed.find("api.github.com"), 14, "api.github.com:" + std::to_string(server_.port()));
    return fetch_update_check(client, feed, current, portable);
  }

  // Status and body are copied into the handler because it runs after this function has returned.
  // Read last_ only once check() is done.
  void answer(int status, std::string body) {
    server_.server().Get(kPath, [this, status, body](const httplib::Request& req, httplib::Response& res) {
      last_ = req;
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  static constexpr const char* kPath = "/repos/nolvo/nolvo-file-manager/releases";
  // Members are built in declaration order and server_ needs a certificate from ca_, so ca_ must
  // come first.
  testing::TestCa ca_;
  testing::TableResolver resolver_;
  testing::LocalHttpServer server_;
  httplib::Request last_;
};

TEST_F(ReleaseFeedPeer, AsksThePathAndAnswersTheChosenRelease) {
  Json list = Json::array({release("v2.4.0", {asset("nolvo-setup.exe", "https://github.com/d")})});
  list[0].erase("html_url");
  answer(200, list.dump());
  server_.start();
  auto result = check("2.3.0");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(last_.get_param_value("per_page"), "100");
  EXPECT_EQ(last_.get_header_value("Accept"), "application/vnd.github+json");
  EXPECT_EQ(last_.get_header_value("User-Agent"), "nolvo-file-manager");
  EXPECT_EQ(serialize_update_check_result(*result),
            R"({"updateAvailable":true,"latestVersion":"2.4.0","releaseUrl":"","installerDownloadUrl":)"
            R"("https://github.com/d","installerFileName":"nolvo-setup.exe"})");
}

TEST_F(ReleaseFeedPeer, AnObjectBodyIsNoUpdate) {
  answer(200, R"({"message":"rate limited"})");
  server_.start();
  auto result = check("2.3.0");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->update_available);
  EXPECT_EQ(result->latest_version, "2.3.0");
}

TEST_F(ReleaseFeedPeer, UnknownStatusHasItsOwnPhrase) {
  answer(599, "[]");
  server_.start();
  auto status = check("2.3.0");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "GitHub returned status 599 <unknown status code>");
}

TEST_F(ReleaseFeedPeer, TenRedirectsOnTheServiceFailTheFetch) {
  // The target is an allowed host, so the count ends the chain: ten requests are answered, and the
  // tenth redirect, with visited at 10, is refused before an eleventh goes out.
  server_.server().Get(kPath, [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_.url_for("github.com", kPath));
  });
  server_.start();
  auto result = check("2.3.0");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Failed to fetch releases feed: ")) << result.error().message;
  EXPECT_NE(result.error().message.find("Redirect target is not an allowed GitHub release URL"), std::string::npos);
  EXPECT_EQ(server_.hits(), 10);
}

TEST_F(ReleaseFeedPeer, NotFoundUsesTheStandardPhrase) {
  answer(404, "{}");
  server_.start();
  auto result = check("2.3.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "GitHub returned status 404 Not Found");
}

}  // namespace
}  // namespace nolvo::app_updater
