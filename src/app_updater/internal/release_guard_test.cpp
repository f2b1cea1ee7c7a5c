/*
 * Tests the release guard first by itself and then inside a client. Tables give URLs, addresses
 * and visited counts straight to the guard functions and compare the verdict and its text. The
 * ReleasePeer test sends real HTTPS requests to a local server that answers under the service's
 * names, so that redirects are judged under the production client's settings. It registers its
 * routes, starts the server and then calls get().
 */
#include "src/app_updater/internal/release_guard.hpp"

#include <gtest/gtest.h>

#include "platform/resolver.hpp"
#include "src/app_updater/http_clients.hpp"
#include "testing/local_http_server.hpp"
#include "testing/table_resolver.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::app_updater {
namespace {

constexpr std::chrono::seconds kReleasePeerConnectTimeout{300};

std::string refusal(const std::string& url) {
  auto result = validate_release_download_url(url);
  return result ? "" : result.error().message;
}

TEST(ReleaseGuard, RefusesEachRuleWithItsText) {
  const std::string denied = "Access denied: target host is not allowed";
  const std::string outside = "Only GitHub release download URLs are allowed";
  struct Case {
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {"https://127.0.0.1/a", denied},
      {"https://10.1.2.3/a", denied},
      {"https://172.31.0.1/a", denied},
      {"https://192.168.0.10/a", denied},
      {"https://169.254.169.254/a", denied},
      {"https://0.0.0.0/a", denied},
      {"https://255.255.255.255/a", denied},
      {"https://0x7f.1/a", denied},  // other IPv4 notations are normalised first
      {"https://localhost/a", denied},
      {"https://LOCALHOST/a", denied},
      {"https://printer.local/a", denied},
      {"https://metadata/a", denied},
      {"https://metadata.google.internal/a", denied},
      {"https://[::1]/a", denied},
      {"https://[::]/a", denied},
      {"https://[fe80::1]/a", denied},
      {"https://[fd00::1]/a", denied},
      {"https://8.8.8.8/a", outside},
      {"https://172.32.0.1/a", outside},
      {"https://[2001:4860:4860::8888]/a", outside},
      {"https://[::ffff:127.0.0.1]/a", outside},
      {"https://github.com.evil.example/a", outside},
      {"https://notgithub.com/a", outside},
      {"https://github.com./a", outside},  // a trailing dot is kept
      {"http://github.com/a", "Only HTTPS GitHub release downloads are allowed"},
      {"mailto:a@b", "Only HTTPS GitHub release downloads are allowed"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.url), c.text) << c.url;
  EXPECT_TRUE(refusal("https://").starts_with("Invalid URL 'https://': ")) << refusal("https://");
  EXPECT_TRUE(refusal("not a url").starts_with("Invalid URL 'not a url': "));
}

TEST(ReleaseGuard, AcceptsTheTwoDomainsAndNamesBelowThem) {
  // Subdomains of different depths, the bare domain and port 8443 pass, since the guard looks at
  // scheme and host alone.
  for (const char* url : {"https://github.com/o/r/releases/download/v1/a.exe", "https://api.github.com/repos/o/r/releases",
                          "https://objects.githubusercontent.com/x", "https://a.b.c.githubusercontent.com/x",
                          "https://githubusercontent.com/x", "HTTPS://GitHub.COM:8443/x"}) {
    auto result = validate_release_download_url(url);
    ASSERT_TRUE(result) << url << ": " << result.error().message;
  }
  EXPECT_EQ(validate_release_download_url("HTTPS://GitHub.COM/x")->href(), "https://github.com/x");
}

TEST(ReleaseGuard, InternalAddressTable) {
  auto v4 = [](uint32_t a) { return IpAddress(Ipv4Address{a}); };
  EXPECT_TRUE(is_internal_ip_address(v4(0xAC1FFFFFu)));   // 172.31.255.255
  EXPECT_FALSE(is_internal_ip_address(v4(0xAC200000u)));  // 172.32.0.0
  EXPECT_FALSE(is_internal_ip_address(v4(0xAC0FFFFFu)));  // 172.15.255.255
  EXPECT_FALSE(is_internal_ip_address(v4(0xE0000001u)));  // multicast
  EXPECT_FALSE(is_internal_ip_address(v4(0x64400001u)));  // 100.64.0.1, not in the table
  auto v6 = [](uint16_t g0, uint16_t g7) { return IpAddress(Ipv6Address{{g0, 0, 0, 0, 0, 0, 0, g7}}); };
  EXPECT_TRUE(is_internal_ip_address(v6(0xFC00, 1)));
  // fe80::/10 runs up to febf, as 0xFEBF & 0xFFC0 is 0xFE80, while 0xFEC0 keeps its value and
  // falls outside.
  EXPECT_TRUE(is_internal_ip_address(v6(0xFEBF, 1)));
  EXPECT_FALSE(is_internal_ip_address(v6(0xFEC0, 1)));
  EXPECT_FALSE(is_internal_ip_address(v6(0, 2)));
  EXPECT_FALSE(is_internal_ip_address(v6(0xFF02, 1)));
}

TEST(ReleaseGuard, RedirectPolicyAllowsNineRedirectsWithOneText) {
  const url::Url on_service = *url::parse("https://objects.githubusercontent.com/x");
  EXPECT_TRUE(check_release_redirect(on_service, 1));
  EXPECT_TRUE(check_release_redirect(on_service, 9));
  // A spent hop count, an internal address and a plain http target fail for different reasons, yet
  // must yield the same text.
  for (auto [target, visited] : {std::pair{"https://objects.githubusercontent.com/x", size_t{10}},
                                 std::pair{"https://127.0.0.1/x", size_t{1}}, std::pair{"http://github.com/x", size_t{1}}}) {
    auto refused = check_release_redirect(*url::parse(target), visited);
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().message, "Redirect target is not an allowed GitHub release URL");
    EXPECT_EQ(refused.error().kind, platform::HttpError::Kind::kRedirect);
  }
}

// An HTTPS peer on 127.0.0.1 answering for the service's names.
class ReleasePeer : public ::testing::Test {
 protected:
  ReleasePeer() : server_(ca_.leaf({"github.com", "api.github.com", "objects.githubusercontent.com"})) {
    for (const char* name : {"github.com", "api.github.com", "objects.githubusercontent.com"}) {
      resolver_.add(name, {{Ipv4Address{0x7F000001u}}});
    }
  }

  platform::HttpClient client() {
    // The redirect policy under test comes with the production client's settings, so only
    // time-outs, lookup and CA are swapped.
    platform::HttpSettings settings = build_update_http_client(std::chrono::seconds(10))->settings();
    // The peer answers at once; the time-outs only guard against a hang, so a loaded machine
    // that takes seconds for ten TLS handshakes does not fail the test.
    settings.connect_timeout = kReleasePeerConnectTimeout;
    settings.total_timeout = std::nullopt;
    settings.lookup = platform::resolver_lookup(resolver_, settings.connect_timeout);
    return platform::HttpClient(platform::HttpClient::ForTesting{}, std::move(settings), ca_.ca_pem());
  }

  std::string url(const std::string& host, const std::string& path) { return server_.url_for(host, path); }

  std::expected<uint32_t, platform::HttpError> get(const std::string& target) {
    platform::HttpRequest request;
    // The first URL is sent without a call to the guard, so these requests exercise the redirect
    // policy.
    request.url = *url::parse(target);
    auto response = client().send(std::move(request));
    if (!response) return std::unexpected(response.error());
    return response->status();
  }

  testing::TestCa ca_;
  testing::TableResolver resolver_;
  testing::LocalHttpServer server_;
};

TEST_F(ReleasePeer, FollowsTheServiceAndStopsAtTheTenthRedirect) {
  int hops = 0;
  server_.server().Get("/asset", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(url("objects.githubusercontent.com", "/blob"));
  });
  server_.server().Get("/blob", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server_.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    ++hops;
    res.set_redirect(url("api.github.com", "/loop"));
  });
  server_.server().Get("/local", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(url("127.0.0.1", "/blob"));
  });
  server_.start();

  EXPECT_EQ(get(url("github.com", "/asset")), 200u);
  // One hit for /asset and one for /blob. The count covers the whole server, so it has to be read
  // before the loop adds to it.
  EXPECT_EQ(server_.hits(), 2);

  auto tenth = get(url("github.com", "/loop"));
  ASSERT_FALSE(tenth);
  EXPECT_EQ(tenth.error().message, "Redirect target is not an allowed GitHub release URL");
  // The first request and nine followed redirects make ten; the tenth redirect is refused before
  // another request goes out.
  EXPECT_EQ(hops, 10);

  auto local = get(url("github.com", "/local"));
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().message, "Redirect target is not an allowed GitHub release URL");
}

}  // namespace
}  // namespace nolvo::app_updater
