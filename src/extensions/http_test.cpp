/*
 * Tests the HTTP helpers in two ways. The fixture tests send real requests from guarded or feed
 * clients to servers on loopback addresses, with invented host names resolved from a table, and
 * then pass the response or error to the classifying and body-reading functions. The plain tests
 * feed tables of values to the pure functions for Retry-After and fallback URLs. A canary server
 * shared by the fixture tests turns any connection to the forbidden address into a failure.
 */
#include "src/extensions/http.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/extensions/guard.hpp"
#include "testing/local_http_server.hpp"
#include "testing/loopback_address_policy.hpp"
#include "testing/raw_http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/table_resolver.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::extensions {
namespace {

using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;

using nolvo::testing::kLoopbackIpv4;
constexpr IpAddress kCanary = Ipv4Address{0x7F000002};  // 127.0.0.2, internal
constexpr std::string_view kContext = "download thing (public.test)";

// The second field of the reply is false: the server does not hold the connection open after
// sending. BodyLimit sets it to true to stall.
RawReply ok(const std::string& body = "hello") { return {RawHttpServer::reply(200, "OK", body), false}; }

RawReply redirect(const std::string& location) {
  return {RawHttpServer::reply(302, "Found", "", "Location: " + location + "\r\n"), false};
}

// Joins an invented host name with the server's real port; the table resolver supplies the
// address, so no real DNS lookup is needed.
std::string at(const RawHttpServer& s, const std::string& host, const std::string& path) {
  return "http://" + host + ":" + std::to_string(s.port()) + path;
}

// A guarded client on a table resolver and the loopback test policy, with a canary on
// 127.0.0.2 that no test may reach.
class GuardedHttpTest : public ::testing::Test {
 protected:
  // The canary listens on the address that the policy must refuse. "mixed.test" pairs it with the
  // permitted loopback address, while the other names have the permitted one alone.
  GuardedHttpTest() : canary_([](const RawRequest&) { return ok("canary"); }, "127.0.0.2") {
    resolver_.add("public.test", {{kLoopbackIpv4}});
    resolver_.add("mixed.test", {{kLoopbackIpv4, kCanary}});
    resolver_.add("tls.test", {{kLoopbackIpv4}});
  }
  // Runs after each test of the fixture and counts connections, not requests, so even a connect
  // that sends nothing fails the test.
  ~GuardedHttpTest() override { EXPECT_EQ(canary_.connections(), 0); }

  HttpClientHandle guarded(std::string ca = "") {
    return *build_extension_http_client(ForTesting{}, resolver_, policy_, std::move(ca));
  }

  // Sends a GET with `client` (kept for the response's life).
  std::expected<platform::HttpResponse, platform::HttpError> get(HttpClientHandle client, const std::string& url) {
    client_ = std::move(client);
    platform::HttpRequest request;
    request.url = *url::parse(url);
    return client_->send(std::move(request));
  }

  // The failure of a GET that must fail, as the retry loop sees it.
  HttpFailure failure(HttpClientHandle client, const std::string& url) {
    // A request that succeeds by mistake becomes a fatal failure with its own text, so the
    // caller's comparison fails with a readable message.
    auto response = get(std::move(client), url);
    if (response) return HttpFailure::fatal("unexpected success");
    return describe_http_error(kContext, response.error());
  }

  // The client refers to the resolver and the policy, so both are declared before `client_`:
  // members are destroyed in reverse order, and the client goes first.
  testing::TableResolver resolver_;
  testing::LoopbackAddressPolicy policy_;
  RawHttpServer canary_;
  HttpClientHandle client_;
};

TEST_F(GuardedHttpTest, RedirectsToInternalTargetsAreRefused) {
  const std::string port = std::to_string(canary_.port());
  for (const std::string& location : {"http://127.0.0.2:" + port + "/", "//0x7f.0.0.2:" + port + "/x"}) {
    RawHttpServer server([&](const RawRequest&) { return redirect(location); });
    HttpFailure f = failure(guarded(), at(server, "public.test", "/"));
    EXPECT_EQ(f, HttpFailure::fatal("download thing (public.test): Access denied: target host is not allowed"))
        << location;
  }
}

// One permitted address is not enough. Zero connections to the server show that the client refused
// the whole name instead of trying the permitted address alone.
TEST_F(GuardedHttpTest, ANameWithAnyInternalAddressIsRefused) {
  RawHttpServer server([](const RawRequest&) { return ok(); });
  HttpFailure f = failure(guarded(), at(server, "mixed.test", "/"));
  EXPECT_EQ(f, HttpFailure::fatal(std::string(kContext) + ": Access denied: target host is not allowed"));
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(GuardedHttpTest, GuardedRequestsIgnoreProxyVariables) {
  // A server separate from `canary_`, although on the same address, because the feed client below
  // is meant to reach it and the destructor requires the canary to stay untouched.
  RawHttpServer proxy([](const RawRequest&) { return ok("via proxy"); }, "127.0.0.2");
  // Stays set to the end of the test, so both clients run under the same environment and only
  // their settings differ.
  testing::ScopedEnv variable("http_proxy", "http://127.0.0.2:" + std::to_string(proxy.port()));
  RawHttpServer server([](const RawRequest&) { return ok("direct"); });
  auto response = get(guarded(), at(server, "public.test", "/"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(*read_body_with_limit(*response, 100, "body"), "direct");
  EXPECT_EQ(proxy.connections(), 0);

  // The feed client keeps the proxy variables: the same request goes through the proxy.
  response = get(*build_feed_http_client(ForTesting{}, resolver_, ""), at(server, "public.test", "/"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(*read_body_with_limit(*response, 100, "body"), "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy receives the full URL as the request target, where an origin server would see only
  // "/". This confirms that the request was sent as a proxy request.
  EXPECT_EQ(proxy.requests()[0].target, at(server, "public.test", "/"));
}

// "/{n}/{last}" redirects to "/{n+1}/{last}" until n reaches last.
RawReply chain(const RawRequest& r) {
  // The search starts at 1 to skip the leading slash. For "/3/9" it finds index 2, giving n = 3
  // and last = 9, and the reply redirects to "/4/9".
  size_t slash = r.target.find('/', 1);
  int n = std::stoi(r.target.substr(1, slash - 1));
  int last = std::stoi(r.target.substr(slash + 1));
  if (n == last) return ok("end");
  return redirect("/" + std::to_string(n + 1) + "/" + std::to_string(last));
}

// Fixes the limits on both sides: nine redirects pass and the tenth fails on the guarded client,
// while the feed client still accepts ten.
TEST_F(GuardedHttpTest, NineRedirectsAreFollowedTheTenthFails) {
  RawHttpServer server(chain);
  auto response = get(guarded(), at(server, "public.test", "/0/9"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->url().href(), at(server, "public.test", "/9/9"));

  HttpFailure f = failure(guarded(), at(server, "public.test", "/0/10"));
  EXPECT_EQ(f, HttpFailure::fatal(std::string(kContext) + ": too many redirects"));
  // "/0/9" takes ten requests, for n from 0 to 9. "/0/10" also takes ten, because the redirect
  // sent by "/9/10" is not followed. The count is taken before the feed client adds its own
  // requests.
  EXPECT_EQ(server.requests().size(), 10u + 10u);

  // The feed client follows ten.
  response = get(*build_feed_http_client(ForTesting{}, resolver_, ""), at(server, "public.test", "/0/10"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 200u);
}

// The servers send made-up reasons to show that the response keeps them while the failure message
// uses the standard phrase. 599 has no standard phrase but is still retryable as a 5xx status, and
// 304 counts as a failure because only 2xx passes.
TEST_F(GuardedHttpTest, StatusesGetTheStandardPhraseAndAClass) {
  struct Case {
    int status;
    std::string sent_reason;
    std::string phrase;
    bool retryable;
  };
  const Case cases[] = {
      {503, "Busy", "Service Unavailable", true}, {404, "Gone Fishing", "Not Found", false},
      {429, "Slow Down", "Too Many Requests", true}, {408, "x", "Request Timeout", true},
      {425, "x", "Too Early", true}, {304, "x", "Not Modified", false}, {599, "Odd", "Unknown", true},
      {418, "x", "I'm a teapot", false},
  };
  for (const Case& c : cases) {
    RawHttpServer server([&](const RawRequest&) { return RawReply{RawHttpServer::reply(c.status, c.sent_reason, "no"), false}; });
    auto response = get(guarded(), at(server, "public.test", "/"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->reason(), c.sent_reason);
    std::optional<HttpFailure> f = check_http_success_status(kContext, *response);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->message, fmt::format("{}: HTTP {} ({})", kContext, c.status, c.phrase));
    EXPECT_EQ(f->retryable, c.retryable) << c.status;
  }
  RawHttpServer fine([](const RawRequest&) { return RawReply{RawHttpServer::reply(204, "Nothing", ""), false}; });
  auto response = get(guarded(), at(fine, "public.test", "/"));
  ASSERT_TRUE(response);
  // Success covers the whole 2xx range, so a 204 with no body gives no failure.
  EXPECT_EQ(check_http_success_status(kContext, *response), std::nullopt);
}

TEST(RetryAfter, SecondsAndDatesCappedAtAMinute) {
  using std::chrono::seconds;
  // A fixed clock, 22:13:20 GMT on 14 November 2023, makes the date cases repeatable: 22:13:50
  // gives 30 s, 23:00:00 is 2800 s ahead and is capped at 60 s, and the date in 1994 gives 0.
  const auto now = std::chrono::system_clock::time_point(seconds(1'700'000'000));
  const std::string ahead = "Tue, 14 Nov 2023 22:13:50 GMT";  // now + 30 s
  struct Case {
    std::string value;
    std::optional<seconds> hint;
  };
  // A number too large to parse gives no hint, unlike 120, which is capped. Surrounding spaces are
  // dropped, but a control or non-ASCII byte spoils the whole value.
  const Case cases[] = {
      {"120", seconds(60)}, {"+5", seconds(5)}, {" 7 ", seconds(7)}, {"0", seconds(0)},
      {"-5", std::nullopt}, {"soon", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"99999999999999999999999", std::nullopt}, {"5\x01", std::nullopt}, {"5\xc3\xa9", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(0)}, {ahead, seconds(30)},
      {"Tue, 14 Nov 2023 23:00:00 GMT", seconds(60)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_retry_after(c.value, now), c.hint) << c.value;
}

// Checks the path from the response header to the failure: 120 is parsed and capped to 60 s. No
// clock is passed in, since a value in seconds does not depend on the current time.
TEST_F(GuardedHttpTest, RetryAfterTravelsWithTheFailure) {
  RawHttpServer server([](const RawRequest&) {
    return RawReply{RawHttpServer::reply(503, "Busy", "", "Retry-After: 120\r\n"), false};
  });
  auto response = get(guarded(), at(server, "public.test", "/"));
  ASSERT_TRUE(response);
  std::optional<HttpFailure> f = check_http_success_status(kContext, *response);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->retry_after, std::chrono::seconds(60));
}

// Covers the limit from three sides: a body of exactly 100000 bytes passes, one byte more without
// a declared length fails while reading, and a declared length of 100001 fails before reading.
TEST_F(GuardedHttpTest, BodyLimit) {
  constexpr uint64_t kLimit = 100'000;
  const std::string exact(kLimit, 'e');
  RawHttpServer server([&](const RawRequest& r) {
    if (r.target == "/exact") return ok(exact);
    if (r.target == "/undeclared") {  // one byte over, ended by closing the connection
      return RawReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + exact + "x", false};
    }
    // Declares too much, then stalls: reading anything would hang.
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100001\r\n\r\n", true};
  });
  auto response = get(guarded(), at(server, "public.test", "/exact"));
  ASSERT_TRUE(response);
  auto body = read_body_with_limit(*response, kLimit, "body");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, exact);

  // Both paths must give the same fatal failure, so a caller cannot tell whether the declared
  // length or the bytes themselves exceeded the limit.
  const HttpFailure too_big = HttpFailure::fatal("Download exceeds size limit of 100000 bytes");
  for (const char* path : {"/undeclared", "/declared"}) {
    response = get(guarded(), at(server, "public.test", path));
    ASSERT_TRUE(response);
    EXPECT_EQ(read_body_with_limit(*response, kLimit, "body").error(), too_big) << path;
  }
}

// The reply promises 50 bytes, sends the 5 of "short" and closes. The loss is a transport error,
// so it is retryable, unlike an exceeded limit, and the message names the label passed in.
TEST_F(GuardedHttpTest, ABrokenBodyIsRetryable) {
  RawHttpServer server([](const RawRequest&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\nshort", false};
  });
  auto response = get(guarded(), at(server, "public.test", "/"));
  ASSERT_TRUE(response);
  HttpFailure f = read_body_with_limit(*response, 1000, "extension response").error();
  EXPECT_TRUE(f.retryable);
  EXPECT_TRUE(f.message.starts_with("Failed to read extension response: connection dropped while transferring: "))
      << f.message;
}

// The certificate is made for "tls.test" and the URL uses that name, so the name check runs as it
// would for a public host while the resolver leads to loopback.
TEST_F(GuardedHttpTest, HttpsWithTheTestCa) {
  testing::TestCa ca;
  testing::LocalHttpServer good(ca.leaf({"tls.test"}));
  good.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  good.start();
  auto response = get(guarded(ca.ca_pem()), good.url_for("tls.test", "/"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(*read_body_with_limit(*response, 100, "body"), "secure");

  // Without the CA the same server is not trusted: there is no switch that skips the check.
  EXPECT_TRUE(failure(guarded(), good.url_for("tls.test", "/")).message.starts_with(
      std::string(kContext) + ": connection failed (DNS, TLS, or refused): "));

  // Each certificate breaks one condition: a wrong name, a past validity period, and an issuer
  // other than the test CA.
  const testing::TestCertificate bad[] = {ca.leaf({"other.test"}), ca.expired_leaf({"tls.test"}),
                                          testing::TestCa::self_signed_leaf({"tls.test"})};
  for (const testing::TestCertificate& leaf : bad) {
    testing::LocalHttpServer server(leaf);
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("no", "text/plain"); });
    server.start();
    // This client does trust the CA, so the failure is due to the leaf itself. TLS errors are
    // reported as connection failures and are therefore retryable.
    HttpFailure f = failure(guarded(ca.ca_pem()), server.url_for("tls.test", "/"));
    EXPECT_TRUE(f.retryable);
    EXPECT_TRUE(f.message.starts_with(std::string(kContext) + ": connection failed (DNS, TLS, or refused): "))
        << f.message;
  }
}

url::Url parse(const std::string& text) { return *url::parse(text); }

// The host is compared without regard to case, and a ref may contain slashes, as in "feature/x".
// The last four cases each miss one requirement: the refs part, a known archive suffix, heads or
// tags, and the web host.
TEST(FallbackUrls, ArchiveUrlsMoveToTheCodeLoadHost) {
  struct Case {
    std::string url;
    std::optional<std::string> fallback;
  };
  const Case cases[] = {
      {"https://github.com/owner/repo/archive/refs/tags/v1.2.0.zip",
       "https://codeload.github.com/owner/repo/zip/refs/tags/v1.2.0"},
      {"https://GitHub.com/o/r/archive/refs/heads/feature/x.tar.gz",
       "https://codeload.github.com/o/r/tar.gz/refs/heads/feature/x"},
      {"https://github.com/o/r/archive/v1.zip", std::nullopt},
      {"https://github.com/o/r/archive/refs/tags/v1.7z", std::nullopt},
      {"https://github.com/o/r/archive/refs/pulls/v1.zip", std::nullopt},
      {"https://example.com/o/r/archive/refs/tags/v1.zip", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<url::Url> got = build_extension_archive_url(parse(c.url));
    EXPECT_EQ(got ? std::optional(got->href()) : std::nullopt, c.fallback) << c.url;
  }
}

// A ref without a file path is still converted and ends in "/", but owner and repository without a
// ref give nothing.
TEST(FallbackUrls, RawFilesMoveToTheCdn) {
  struct Case {
    std::string url;
    std::optional<std::string> fallback;
  };
  const Case cases[] = {
      {"https://raw.githubusercontent.com/o/r/main/dir/file.json", "https://cdn.jsdelivr.net/gh/o/r@main/dir/file.json"},
      {"https://raw.githubusercontent.com/o/r/main", "https://cdn.jsdelivr.net/gh/o/r@main/"},
      {"https://raw.githubusercontent.com/o/r", std::nullopt},
      {"https://github.com/o/r/main/x", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<url::Url> got = raw_content_cdn_url(parse(c.url));
    EXPECT_EQ(got ? std::optional(got->href()) : std::nullopt, c.fallback) << c.url;
  }
  // Only two names are replaced and the others keep their defaults, which shows that both the host
  // match and the result follow the given names.
  CodeHostNames mirror;
  mirror.raw_content = "raw.mirror.test";
  mirror.cdn = "cdn.mirror.test";
  EXPECT_EQ(raw_content_cdn_url(parse("https://raw.mirror.test/o/r/v1/a"), mirror)->href(),
            "https://cdn.mirror.test/gh/o/r@v1/a");
}

// Of the five additions only b.test and c.test are kept: the first repeats the primary, the third
// repeats a fallback, and the fourth is absent. The order of the first additions is preserved.
TEST(UrlCandidatesTest, FallbacksAreUniqueAndFollowThePrimary) {
  UrlCandidates c{parse("https://a.test/x"), {}};
  add_fallback_url(c, parse("https://a.test/x"));
  add_fallback_url(c, parse("https://b.test/y"));
  add_fallback_url(c, parse("https://b.test/y"));
  add_fallback_url(c, std::nullopt);
  add_fallback_url(c, parse("https://c.test/z"));
  std::vector<std::string> order;
  for (const url::Url& u : list_candidate_urls(c)) order.push_back(u.href());
  EXPECT_EQ(order, (std::vector<std::string>{"https://a.test/x", "https://b.test/y", "https://c.test/z"}));
}

}  // namespace
}  // namespace nolvo::extensions
