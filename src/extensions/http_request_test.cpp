// Extension HTTP requests against servers on 127.0.0.1.

#include <gtest/gtest.h>

#include "src/extensions/http_request.hpp"
#include "src/extensions/internal/http_rules.hpp"
#include "testing/local_http_server.hpp"

namespace nolvo::extensions {
namespace {

// Two servers on the same address, of which `patterns` lists only `server`. A request that reaches
// `canary` therefore got past the host check, and its hit count shows it.
struct HttpRequestFixture {
  testing::LocalHttpServer server;
  testing::LocalHttpServer canary;
  app_updater::HttpClientHandle client =
      std::make_shared<const platform::HttpClient>(app_updater::shared_client_settings());
  std::vector<std::string> patterns;

  HttpRequestFixture() {
    auto& s = server.server();
    // Reports what arrived through response headers, so a test can check an upload without getting
    // it back. Bodies over 100 bytes are answered with "big": a 10 MiB upload returns three bytes
    // and its size in X-Size.
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen", req.get_header_value("X-Test"));
      res.set_header("X-Size", std::to_string(req.body.size()));
      res.set_content(req.body.size() > 100 ? std::string("big") : req.body, "application/octet-stream");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(canary.url("/"), 302);
    });
    // Counts down by redirects: /hop/2 leads to /hop/1, then /hop/0, which answers "end". The
    // number in the path is thus the number of redirects needed.
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("end", "text/plain");
      } else {
        res.set_redirect(server.url("/hop/" + std::to_string(left - 1)), 302);
      }
    });
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("page", "text/plain"); });
    canary.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("no", "text/plain"); });
    server.start();
    canary.start();
    patterns = {server.url_for("127.0.0.1", "")};
  }

  Result<ExtensionHttpResponse> send(ExtensionHttpRequest request) {
    return send_extension_http_request(client, patterns, request);
  }
};

// The method " post " shows that surrounding spaces and lower case are accepted. X-Seen is looked
// up as "x-seen" because collected header names are in lower case. A 404 comes back as a response,
// not as an error.
TEST(ExtensionHttpRequest, PostEchoStatusAndHead) {
  HttpRequestFixture f;
  auto echoed = f.send({.url = f.server.url("/echo"),
                        .method = std::string(" post "),
                        .headers = {{"X-Test", "yes"}},
                        .body = std::string("hello"),
                        .timeout_ms = std::nullopt});
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_TRUE(echoed->ok);
  EXPECT_EQ(echoed->status, 200);
  EXPECT_EQ(echoed->body, "hello");
  EXPECT_EQ(echoed->headers.at("x-seen"), "yes");

  auto missing = f.send({.url = f.server.url("/missing")});
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->status, 404);

  auto head = f.send({.url = f.server.url("/page"), .method = std::string("HEAD")});
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->body, "");
  // An empty body becomes an empty JSON array, not an empty string.
  EXPECT_EQ(to_json(*head)["body"].dump(), "[]");
}

// Zero canary hits prove that the hop was refused before the request went out, not after an answer
// came back.
TEST(ExtensionHttpRequest, EveryHopMustBeAllowed) {
  HttpRequestFixture f;
  auto away = f.send({.url = f.server.url("/away")});
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().message, "Access denied: target host is not allowed");
  EXPECT_EQ(f.canary.hits(), 0);

  EXPECT_EQ(f.send({.url = f.server.url("/hop/5")}).value().body, "end") << "five redirects are followed";
  auto six = f.send({.url = f.server.url("/hop/6")});
  ASSERT_FALSE(six);
  // The sixth target is an allowed host, so the hop check recorded no refusal and the client's
  // redirect error gets the general prefix.
  EXPECT_TRUE(six.error().message.starts_with("HTTP request failed: ")) << six.error().message;

  EXPECT_EQ(f.send({.url = f.canary.url("/")}).error().message, "Access denied: target host is not allowed");
  EXPECT_EQ(f.canary.hits(), 0);
}

TEST(ExtensionHttpRequest, RefusalsComeBeforeConnecting) {
  HttpRequestFixture f;
  const int before = f.server.hits();
  // The header name is acceptable, so this passes the name check; the line break in the value is
  // refused by the client's send(), hence the general prefix.
  auto bad_value = f.send({.url = f.server.url("/page"), .headers = {{"X-A", "a\r\nInjected: 1"}}});
  ASSERT_FALSE(bad_value);
  EXPECT_TRUE(bad_value.error().message.starts_with("HTTP request failed: ")) << bad_value.error().message;
  // The leading space does not hide the forbidden name, and the message quotes the name as it was
  // given.
  EXPECT_EQ(f.send({.url = f.server.url("/page"), .headers = {{" Cookie", "a"}}}).error().message,
            "Request header ' Cookie' is not allowed");
  EXPECT_EQ(f.send({.url = f.server.url("/page"), .method = std::string("TRACE")}).error().message,
            "Unsupported HTTP method: TRACE");
  auto too_big = f.send({.url = f.server.url("/echo"), .method = std::string("POST"),
                         .body = std::string(kMaxRequestBodyBytes + 1, 'x')});
  EXPECT_EQ(too_big.error().message, "HTTP request body exceeds maximum size of 10485760 bytes");
  // Covers the four refusals above together: none of them reached the server.
  EXPECT_EQ(f.server.hits(), before);

  // The boundary from the other side: 10485760 bytes (10 * 1024 * 1024) are accepted, one more was
  // refused above.
  auto largest = f.send({.url = f.server.url("/echo"), .method = std::string("POST"),
                         .body = std::string(kMaxRequestBodyBytes, 'x')});
  ASSERT_TRUE(largest) << largest.error().message;
  EXPECT_EQ(largest->headers.at("x-size"), "10485760");

  // The URL here must be allowed, since the URL and method are checked before the client's failure
  // is passed on.
  Result<app_updater::HttpClientHandle> no_client = fail("Failed to create HTTP client: test");
  EXPECT_EQ(send_extension_http_request(no_client, f.patterns, {.url = f.server.url("/page")}).error().message,
            "Failed to create HTTP client: test");
}

}  // namespace
}  // namespace nolvo::extensions
