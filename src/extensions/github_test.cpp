/*
 * Checks the two text parsers with tables of inputs, and the two fetches against a real HTTPS
 * server on loopback. The fixture maps three host names to that server and gives the retry code a
 * fixed clock and a sleep that only records, so retries take no real time. Each fetch test
 * registers its routes, calls start(), and then fetches, since the port that goes into the URLs is
 * read only after the server has started.
 */
#include "src/extensions/github.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/local_http_server.hpp"
#include "testing/loopback_address_policy.hpp"
#include "testing/table_resolver.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::extensions {
namespace {

using std::chrono::milliseconds;

using nolvo::testing::kLoopbackIpv4;

TEST(ParseRepositoryUrl, FormsOfOneRepository) {
  const RepositoryRef expected{"octo", "tools"};
  // The last form has unrelated text before the host, which is accepted because the parser looks
  // only for "github.com/" and what follows it.
  for (std::string_view text :
       {"https://github.com/octo/tools", "https://github.com/octo/tools.git", "https://github.com/octo/tools/",
        "https://github.com/octo/tools/tree/main/src", "github.com/octo/tools.git.git/blob/x", "git@x github.com/octo/tools"}) {
    EXPECT_EQ(parse_repository_url(text, "github.com"), expected) << text;
  }
  EXPECT_EQ(parse_repository_url("octo/tools", "github.com"), std::nullopt);
  EXPECT_EQ(parse_repository_url("https://github.com/octo", "github.com"), std::nullopt);
  EXPECT_EQ(parse_repository_url("https://github.com/octo/", "github.com"), (RepositoryRef{"octo", ""}));
}

TEST(ParseTagsAtomFeed, TextScan) {
  struct Case {
    std::string_view feed;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"<feed><entry><id>tag:github.com,2008:Repository/1/v1.2</id><title>Release</title></entry>"
       "<entry><id> tag:x/v1.1 </id></entry></feed>",
       {"v1.2", "v1.1"}},
      // No "/" in the id, or nothing after it: the title.
      {"<entry><id>plain</id><title> t1 </title></entry><entry><id>a/ </id><title>t2</title></entry>", {"t1", "t2"}},
      // An entry without an id takes a later entry's.
      {"<entry><title>first</title></entry><entry><id>x/v2</id></entry>", {"v2", "v2"}},
      // Neither id nor title: nothing. Entities stay as they are.
      {"<entry></entry><entry><title> </title></entry>", {}},
      {"<entry><title>a&amp;b</title></entry>", {"a&amp;b"}},
      {"<entry><id>x/v1</id>", {"v1"}},
      {"not a feed", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tags_atom_feed(c.feed), c.tags) << c.feed;
}

// The code-hosting hosts mapped to one HTTPS loopback server.
class RepositoryFetchTest : public ::testing::Test {
 protected:
  RepositoryFetchTest() : server_(ca_.leaf({"github.test", "raw.test", "cdn.test"})) {
    // All three names lead to the same address, so the routes are told apart by path alone.
    for (const char* name : {"github.test", "raw.test", "cdn.test"}) resolver_.add(name, {{kLoopbackIpv4}});
    env_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    // Keeps the requested waits, so a test can check the backoff without sleeping.
    env_.sleep = [this](milliseconds d) { waits_.push_back(d); };
  }

  // Must run before tags() or text(). The web host is pasted into the feed URL as it stands, so it
  // has to include the port.
  void start() {
    server_.start();
    std::string port = std::to_string(server_.port());
    hosts_.web = "github.test:" + port;
    hosts_.raw_content = "raw.test";
    hosts_.cdn = "cdn.test:" + port;
  }

  Result<std::vector<std::string>> tags(std::string_view repository) {
    return fetch_github_tags(repository, *build_feed_http_client(ForTesting{}, resolver_, ca_.ca_pem()), hosts_, env_);
  }
  Result<FetchUrlTextResult> text(const std::string& url) {
    auto client = *build_extension_http_client(ForTesting{}, resolver_, policy_, ca_.ca_pem());
    return fetch_url_text(*url::parse(url), client, hosts_, env_);
  }

  // Declared before server_, because members are initialised in declaration order and the server's
  // certificate is issued by this authority.
  testing::TestCa ca_;
  testing::LocalHttpServer server_;
  testing::TableResolver resolver_;
  testing::LoopbackAddressPolicy policy_;
  CodeHostNames hosts_;
  RetryEnvironment env_;
  std::vector<milliseconds> waits_;
};

TEST_F(RepositoryFetchTest, TagsOfARepository) {
  int hits = 0;
  server_.server().Get("/octo/tools/tags.atom", [&](const httplib::Request&, httplib::Response& res) {
    // The first request fails with a retryable status and the second delivers the feed, which is
    // what produces exactly one recorded wait.
    if (++hits == 1) {
      res.status = 503;
      return;
    }
    res.set_content("<feed><entry><id>tag:x/v2.0</id></entry><entry><id>tag:x/v1.0</id></entry></feed>",
                    "application/atom+xml");
  });
  server_.server().Get("/octo/gone/tags.atom", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  start();
  const std::string base = "https://" + hosts_.web;
  // The ".git/" ending also shows that the parsed owner and repository, not the given text, form
  // the request path.
  auto result = tags(base + "/octo/tools.git/");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (std::vector<std::string>{"v2.0", "v1.0"}));
  EXPECT_EQ(waits_, std::vector<milliseconds>{milliseconds(500)});

  // There is no host in this text, so it fails before any request is made.
  EXPECT_EQ(tags("octo/tools").error().message, "Invalid GitHub repository URL: octo/tools");
  // A 404 is not retried, so the message lacks the "(after 2 attempts)" that the 503 case of the
  // next test carries.
  EXPECT_EQ(tags(base + "/octo/gone").error().message, "fetch GitHub tags for octo/gone: HTTP 404 (Not Found)");
}

TEST_F(RepositoryFetchTest, FetchUrlText) {
  int raw_hits = 0;
  // The handler captures this by reference, so a later assignment changes what the running server
  // answers.
  int raw_status = 503;
  server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page", "text/plain");
  });
  server_.server().Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  server_.server().Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
    // 0xFF never occurs in valid UTF-8. The literal is split because "b" would otherwise be read
    // as another hex digit of the escape.
    res.set_content(std::string("a\xff" "b"), "text/plain");
  });
  server_.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server_.server().Get("/octo/tools/main/list.json", [&](const httplib::Request&, httplib::Response& res) {
    ++raw_hits;
    res.status = raw_status;
  });
  // In the CDN form the branch joins the repository with "@": /octo/tools/main/list.json becomes
  // /gh/octo/tools@main/list.json.
  server_.server().Get("/gh/octo/tools@main/list.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("from the cdn", "application/json");
  });
  start();
  const std::string port = std::to_string(server_.port());

  auto missing = text("https://github.test:" + port + "/missing");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(to_json(*missing).dump(), R"({"ok":false,"status":404,"body":"no such page"})");

  auto busy = text("https://github.test:" + port + "/busy");
  EXPECT_EQ(busy.error().message, "fetch URL (github.test): HTTP 503 (Service Unavailable) (after 2 attempts)");

  auto lossy = text("https://github.test:" + port + "/bytes");
  // The three bytes are U+FFFD, the replacement character, standing for the single bad byte.
  EXPECT_EQ(lossy->body, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_json(*text("https://github.test:" + port + "/empty")).dump(), R"({"ok":true,"status":204,"body":""})");

  // A raw-content URL answering 503 is tried again on its CDN form; one answering 404 is not.
  auto via_cdn = text("https://raw.test:" + port + "/octo/tools/main/list.json");
  ASSERT_TRUE(via_cdn) << via_cdn.error().message;
  EXPECT_EQ(via_cdn->body, "from the cdn");
  // Both attempts went to the raw URL before the CDN was asked.
  EXPECT_EQ(raw_hits, 2);
  raw_status = 404;
  auto not_found = text("https://raw.test:" + port + "/octo/tools/main/list.json");
  EXPECT_EQ(not_found->status, 404);
  // One more hit and no second attempt: the 404 counts as an answer, so neither a retry nor the
  // fallback follows.
  EXPECT_EQ(raw_hits, 3);
}

}  // namespace
}  // namespace nolvo::extensions
