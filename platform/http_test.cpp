/*
 * Drives the HTTP client over real loopback sockets and judges it from both ends: what `send` and
 * `next_chunk` hand the caller, and which requests and connections the servers recorded. A test
 * changes `settings_` first, starts a server that answers by request target, and then sends,
 * because the settings are copied when the client is built. The fixture's `send` builds a fresh
 * client per call, so tests about pooling, threads or per-request options hold a client of their
 * own. The date parser is tested at the end without any network.
 */
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/raw_http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/table_resolver.hpp"

namespace nolvo::platform {
namespace {

using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;

// Both addresses are loopback, so the client's loopback-only rule lets either through. A refusal
// of `kCanary` must therefore come from the address policy a test installs.
constexpr IpAddress kLocal = Ipv4Address{0x7F000001};   // 127.0.0.1
constexpr IpAddress kCanary = Ipv4Address{0x7F000002};  // 127.0.0.2

RawReply ok(const std::string& body = "hello") { return {RawHttpServer::reply(200, "OK", body), false}; }

RawReply redirect(int status, const std::string& location) {
  return {RawHttpServer::reply(status, "Moved", "", "Location: " + location + "\r\n"), false};
}

// Dereferences the result unchecked, so `text` must be a well-formed URL.
url::Url parse(const std::string& text) { return *url::parse(text); }

// Everything a test needs: a table resolver, a canary on 127.0.0.2 that must stay untouched,
// and a loopback-only client whose settings a test may change first.
class HttpCoreTest : public ::testing::Test {
 protected:
  HttpCoreTest() : canary_([](const RawRequest&) { return ok("canary"); }, "127.0.0.2") {
    resolver_.add("a.test", {{kLocal}});
    resolver_.add("b.test", {{kLocal}});
    // The lookup refers to `resolver_`, which is declared before `client_` and so is destroyed
    // after it.
    settings_.lookup = resolver_lookup(resolver_, std::chrono::seconds(1));
    settings_.total_timeout = std::chrono::seconds(20);
  }
  // Runs after each test of the fixture, so every one also asserts that nothing reached the
  // canary, without saying so itself.
  ~HttpCoreTest() override { EXPECT_EQ(canary_.connections(), 0); }

  // Copies `settings_` as they stand now; later changes do not reach a client already built.
  HttpClient client() { return HttpClient(HttpClient::ForTesting{}, settings_, ""); }

  // Replacing `client_` destroys the previous client together with its pool. A test must be done
  // with an earlier successful response before it calls this again, and cannot observe connection
  // reuse through it.
  std::expected<HttpResponse, HttpError> send(const std::string& url, std::string method = "GET",
                                              std::vector<HttpHeader> headers = {}, std::string body = "") {
    HttpRequest request;
    request.url = parse(url);
    request.method = std::move(method);
    request.headers = std::move(headers);
    request.body = std::move(body);
    client_ = std::make_unique<HttpClient>(client());  // outlives the response it gives
    return client_->send(std::move(request));
  }

  // Stops at an error just as at the end, so a body that broke off comes back shortened. Tests
  // that care about the difference pull the chunks themselves.
  static std::string read_all(HttpResponse& response) {
    std::string body;
    for (;;) {
      auto chunk = response.next_chunk();
      if (!chunk || !*chunk) break;
      body.append(**chunk);
    }
    return body;
  }

  std::string http(const RawHttpServer& s, const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(s.port()) + path;
  }

  testing::TableResolver resolver_;
  HttpSettings settings_;
  RawHttpServer canary_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpCoreTest, HeadThenBodyInChunks) {
  // 3 MiB is 3,145,728 bytes; at no more than 96 KiB a piece that takes at least 32 chunks, so the
  // bound of 10 below leaves ample room.
  const std::string big(3 << 20, 'x');
  RawHttpServer server([&](const RawRequest&) {
    // The second header has extra blanks around its value, which must be trimmed, and is later
    // asked for in lower case.
    return RawReply{RawHttpServer::reply(201, "Made Here", big, "X-One: 1\r\nX-Two:  two \r\n"), false};
  });
  auto response = send(http(server, "a.test", "/big"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 201u);
  EXPECT_EQ(response->reason(), "Made Here");
  EXPECT_EQ(response->header("x-two"), "two");
  EXPECT_EQ(response->content_length(), big.size());
  size_t chunks = 0;
  std::string body;
  for (;;) {
    auto chunk = response->next_chunk();
    ASSERT_TRUE(chunk) << chunk.error().message;
    if (!*chunk) break;
    EXPECT_LE((*chunk)->size(), 96u * 1024);  // pulled in bounded pieces, not buffered whole
    ++chunks;
    body.append(**chunk);
  }
  EXPECT_EQ(body, big);
  EXPECT_GT(chunks, 10u);
}

TEST_F(HttpCoreTest, RedirectsChangeMethodAndBodyByStatus) {
  struct Case {
    int status;
    std::string method;
    std::string want_method;
    bool keeps_body;
  };
  const Case cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
  };
  for (const Case& c : cases) {
    // A new server for each case keeps its recorded requests apart: index 0 is the original
    // request, index 1 the one after the redirect.
    RawHttpServer server([&](const RawRequest& r) { return r.target == "/from" ? redirect(c.status, "/to") : ok(); });
    auto response = send(http(server, "a.test", "/from"), c.method, {{"Content-Type", "text/plain"}}, "payload");
    ASSERT_TRUE(response) << response.error().message;
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u) << c.status;
    // A HEAD request goes out without its body even on the first hop, although "payload" was
    // given.
    EXPECT_EQ(seen[0].body, c.method == "HEAD" ? "" : "payload");
    EXPECT_EQ(seen[1].method, c.want_method) << c.status << " " << c.method;
    EXPECT_EQ(seen[1].body, c.keeps_body ? "payload" : "") << c.status;
    // Content-Type describes the body, so it goes when the method turns into GET. HEAD after a 303
    // changes no method and keeps the header, though it has no body either way.
    EXPECT_EQ(seen[1].has_header("content-type"), c.keeps_body || c.method == "HEAD") << c.status;
  }
}

TEST_F(HttpCoreTest, CredentialsStayWithinTheOrigin) {
  RawHttpServer other([](const RawRequest&) { return ok(); });
  // The chain has one hop of each sort: /same to /cross stays on the same origin, then /cross to
  // /end changes both host and port.
  RawHttpServer server([&](const RawRequest& r) {
    if (r.target == "/same") return redirect(302, "/cross");
    if (r.target == "/cross") return redirect(307, http(other, "b.test", "/end"));
    return ok();
  });
  const std::vector<HttpHeader> secrets = {
      {"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"Proxy-Authorization", "Basic p"}, {"X-Keep", "k"}};
  auto response = send(http(server, "a.test", "/same"), "GET", secrets);
  ASSERT_TRUE(response) << response.error().message;
  auto first = server.requests();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].header("authorization"), "Bearer t");  // same scheme, host and port
  auto moved = other.requests();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(moved[0].has_header("authorization"));
  EXPECT_FALSE(moved[0].has_header("cookie"));
  EXPECT_FALSE(moved[0].has_header("proxy-authorization"));
  // Only the credentials are dropped; an ordinary header still crosses to the other origin.
  EXPECT_EQ(moved[0].header("x-keep"), "k");
}

TEST_F(HttpCoreTest, RequestsCarryNoExpectNoEncodingAndTheUserAgent) {
  settings_.user_agent = "agent/1";
  RawHttpServer server([](const RawRequest&) { return ok(); });
  // The large body would tempt libcurl to add `Expect: 100-continue`, and a POST to add a form
  // Content-Type. The empty header matters because libcurl reads a bare "Name:" as an order to
  // remove that header.
  auto response = send(http(server, "a.test", "/p"), "POST", {{"X-Empty", ""}}, std::string(200'000, 'b'));
  ASSERT_TRUE(response) << response.error().message;
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_header("expect"));
  EXPECT_FALSE(seen[0].has_header("accept-encoding"));
  EXPECT_FALSE(seen[0].has_header("content-type"));  // no form type of curl's own
  EXPECT_TRUE(seen[0].has_header("x-empty"));
  EXPECT_EQ(seen[0].header("user-agent"), "agent/1");
  EXPECT_EQ(seen[0].body.size(), 200'000u);
}

TEST_F(HttpCoreTest, MalformedHeadersFailBeforeConnecting) {
  RawHttpServer server([](const RawRequest&) { return ok(); });
  // The explicit length 3 keeps the NUL and the "b" after it; without it the string would end at
  // "a".
  const HttpHeader bad[] = {{"Bad Name", "v"}, {"", "v"}, {"X-Nl", "a\r\nInjected: 1"}, {"X-Nul", std::string("a\0b", 3)},
                            {"Caf\xc3\xa9", "v"}, {"X:Colon", "v"}};
  for (const HttpHeader& h : bad) {
    // The valid header comes first, so the check has to go past it, and the message must name the
    // bad one.
    auto response = send(http(server, "a.test", "/"), "GET", {{"X-Fine", "ok"}, h});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::kInvalid);
    EXPECT_EQ(response.error().message, "invalid header '" + h.name + "'");
  }
  EXPECT_EQ(server.connections(), 0);
}

// Answers a host with 127.0.0.1 the first time and 127.0.0.2 afterwards, counting questions.
struct ChangingResolver final : Resolver {
  std::atomic<int> asked{0};
  ResolveResult resolve(std::string_view, std::chrono::milliseconds) override {
    // The post-increment makes concurrent questions count correctly and lets only the first see 0.
    return std::vector<IpAddress>{asked++ == 0 ? kLocal : kCanary};
  }
};

TEST_F(HttpCoreTest, EachHopIsResolvedOnceAndGoesToThatAnswer) {
  ChangingResolver changing;
  settings_.lookup = resolver_lookup(changing, std::chrono::seconds(1));
  RawHttpServer server([](const RawRequest& r) { return r.target == "/one" ? redirect(302, "/two") : ok(); });
  // Shares the first server's port, because the relative redirect keeps host and port and only the
  // address differs. It is a separate server from the fixture's canary, whose count stays at zero.
  RawHttpServer second([](const RawRequest&) { return ok("second"); }, "127.0.0.2", server.port());
  auto response = send(http(server, "a.test", "/one"));
  // The first hop goes to 127.0.0.1; the second hop asks again and is pinned to 127.0.0.2.
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(read_all(*response), "second");
  // Two hops, two questions: a second lookup within one hop would raise the count and could move
  // the first hop to the other address.
  EXPECT_EQ(changing.asked, 2);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpCoreTest, BlockedAddressesAreRefusedAtLookupAndAtConnect) {
  settings_.address_blocked = [](const IpAddress& a) { return a == kCanary; };
  // One blocked address among the answers refuses the whole host; the client does not fall back to
  // the permitted 127.0.0.1.
  resolver_.add("mixed.test", {{kLocal, kCanary}});
  RawHttpServer server([](const RawRequest&) { return ok(); });
  auto response = send(http(server, "mixed.test", "/"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().blocked_target);
  EXPECT_EQ(server.connections(), 0);

  // Through a proxy the only address curl connects to is the proxy's: checked as it opens.
  testing::ScopedEnv proxy("http_proxy", "http://127.0.0.2:" + std::to_string(canary_.port()));
  // The name a.test leads to a permitted address, so this refusal can only concern the proxy. The
  // proxy is the canary itself, so the fixture's destructor confirms that no connection was made.
  response = send(http(server, "a.test", "/"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().blocked_target);
  EXPECT_EQ(response.error().kind, HttpError::Kind::kConnect);
}

TEST_F(HttpCoreTest, RedirectLimitAndHopChecks) {
  settings_.max_redirects = 3;
  RawHttpServer server([](const RawRequest& r) {
    // Redirects without end: /0 leads to /1, /1 to /2 and so on, so only a limit or a hop check
    // stops the chain.
    int n = std::stoi(r.target.substr(1));
    return redirect(302, "/" + std::to_string(n + 1));
  });
  std::vector<std::pair<std::string, size_t>> hops;
  settings_.hop_check = [&](const url::Url& target, size_t visited) -> std::expected<void, HttpError> {
    hops.emplace_back(target.href(), visited);
    return {};
  };
  auto response = send(http(server, "a.test", "/0"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::kRedirect);
  EXPECT_EQ(response.error().message, "too many redirects");
  EXPECT_EQ(server.requests().size(), 4u);  // the first request and three redirects
  // With a limit of 3 the client requests /0, /1, /2 and /3. The redirect to /4 fails on the limit
  // before the hop check is asked, which leaves three recorded hops with `visited` 1, 2 and 3.
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(hops[0], std::pair(http(server, "a.test", "/1"), size_t{1}));
  EXPECT_EQ(hops[2].second, 3u);

  // A request's own hop check runs after the client's; its refusal ends the request before
  // the target is contacted.
  HttpRequest request;
  request.url = parse(http(server, "a.test", "/0"));
  request.hop_check = [](const url::Url& target, size_t) -> std::expected<void, HttpError> {
    if (target.path.front() == "2") return std::unexpected(HttpError{HttpError::Kind::kRedirect, "no", true});
    return {};
  };
  HttpClient c = client();
  response = c.send(request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().blocked_target);
  // /0 and /1 were requested again; /2 was refused before it was contacted, which adds two to the
  // four from before.
  EXPECT_EQ(server.requests().size(), 4u + 2u);
}

TEST_F(HttpCoreTest, FinishedConnectionsAreReused) {
  const std::string big(1 << 20, 'b');
  RawHttpServer server([&](const RawRequest& r) {
    // The declared length is the size of `big`, 1 << 20 bytes.
    if (r.target == "/big") return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + big, false, true};
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", false, true};
  });
  HttpClient c = client();
  for (int i = 0; i < 3; ++i) {
    HttpRequest request;
    request.url = parse(http(server, "a.test", "/"));
    auto response = c.send(request);
    ASSERT_TRUE(response) << response.error().message;
    // Reading to the end is what returns the connection to the pool; without it the next round
    // would open another.
    EXPECT_EQ(read_all(*response), "hi");
  }
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1);

  // A response dropped before its end takes its connection along.
  HttpRequest request;
  request.url = parse(http(server, "a.test", "/big"));
  // The temporary response dies at the end of this statement with its body unread. It took the
  // pooled connection, so the next request has to open the second one.
  ASSERT_TRUE(c.send(request));
  request.url = parse(http(server, "a.test", "/"));
  ASSERT_TRUE(c.send(request));
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(HttpCoreTest, OneClientServesSeveralThreads) {
  RawHttpServer server([](const RawRequest& r) {
    // The body echoes the request target, so a reply delivered to the wrong thread would not match
    // its path.
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.target.size()) + "\r\n\r\n" + r.target,
                    false, true};
  });
  HttpClient c = client();
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        HttpRequest request;
        std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
        request.url = parse(http(server, "a.test", path));
        auto response = c.send(request);
        if (response && read_all(*response) == path) ++right;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Four threads with ten requests each; failed sends and mismatched bodies both lower the count.
  EXPECT_EQ(right, 40);
  EXPECT_LE(server.connections(), 8);
}

TEST_F(HttpCoreTest, RedirectsOnlyToHttpAndHttps) {
  RawHttpServer server([](const RawRequest&) { return redirect(302, "ftp://a.test/x"); });
  auto response = send(http(server, "a.test", "/"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::kRedirect);
}

TEST_F(HttpCoreTest, ABodyThatBreaksOffIsABodyError) {
  RawHttpServer server([](const RawRequest&) {
    // Declares 100 bytes but delivers 9 and then closes.
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly this", false};
  });
  auto response = send(http(server, "a.test", "/"));
  ASSERT_TRUE(response) << response.error().message;
  std::expected<std::optional<std::string_view>, HttpError> chunk;
  std::string body;
  while ((chunk = response->next_chunk()) && *chunk) body.append(**chunk);
  EXPECT_EQ(body, "only this");
  // The loop ends on an error or on a regular end. Only an error leaves `chunk` without a value,
  // and the bytes received before it were still handed out.
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().kind, HttpError::Kind::kBody);
}

TEST_F(HttpCoreTest, StallsEndByCancelOrDeadline) {
  RawHttpServer server([](const RawRequest&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", true};
  });
  std::atomic<bool> cancel{false};
  HttpRequest request;
  request.url = parse(http(server, "a.test", "/"));
  request.cancel = &cancel;
  HttpClient c = client();
  auto response = c.send(request);
  ASSERT_TRUE(response) << response.error().message;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  // The body stalls for good: only the cancel ends the reading.
  std::expected<std::optional<std::string_view>, HttpError> chunk;
  while ((chunk = response->next_chunk()) && *chunk) {
  }
  // Joined before the assertion, since a failed ASSERT returns from the test and destroying a
  // joinable thread would terminate the process.
  setter.join();
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().kind, HttpError::Kind::kCancelled);

  // One deadline across the request: the stall runs into it.
  request.cancel = nullptr;
  // The flag is still set from the first half, so the request had to let go of it. These 300 ms
  // take the place of the fixture's 20 seconds.
  request.timeout = std::chrono::milliseconds(300);
  response = c.send(request);
  ASSERT_TRUE(response) << response.error().message;
  while ((chunk = response->next_chunk()) && *chunk) {
  }
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().kind, HttpError::Kind::kTimeout);
}

TEST_F(HttpCoreTest, LookupFailuresAreConnectFailures) {
  resolver_.add("slow.test", {{kLocal}, std::chrono::seconds(5)});
  // The 20 ms limit runs out long before the 5 second answer, so the lookup fails and port 1 is
  // never tried.
  settings_.lookup = resolver_lookup(resolver_, std::chrono::milliseconds(20));
  auto response = send("http://slow.test:1/");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::kConnect);
  EXPECT_EQ(response.error().message, "Timed out resolving host 'slow.test'");
  response = send("http://unknown.test:1/");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::kConnect);
}

TEST(HttpDate, ParsesTheThreeFormats) {
  // 6 November 1994 is day 9075 since 1970, or 784,080,000 seconds; 08:49:37 adds 31,777. The
  // two-digit year 94 must give 1994, and the third form pads its day with a blank.
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(parse_http_date("soon"), std::nullopt);
}

}  // namespace
}  // namespace nolvo::platform
