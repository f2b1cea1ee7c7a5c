/*
 * Checks redirect limits against a local server, the build-once rule of the client cell, and the
 * settings of an update client. The server's replies are computed from the request path alone, so
 * a URL states how many redirects it will cause.
 */
#include "src/app_updater/http_clients.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/raw_http_server.hpp"

namespace nolvo::app_updater {
namespace {

using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;

// "/{n}/{last}" redirects to "/{n+1}/{last}" until n reaches last.
RawReply chain(const RawRequest& r) {
  // The search starts at 1 to skip the leading slash: for "/0/5" it finds index 2, which gives n =
  // 0 and last = 5, and the reply points to "/1/5".
  size_t slash = r.target.find('/', 1);
  int n = std::stoi(r.target.substr(1, slash - 1));
  int last = std::stoi(r.target.substr(slash + 1));
  if (n == last) return {RawHttpServer::reply(200, "OK", "end"), false};
  return {RawHttpServer::reply(302, "Found", "", "Location: /" + std::to_string(n + 1) + "/" + std::to_string(last) + "\r\n"),
          false};
}

std::expected<uint32_t, platform::HttpError> get(const platform::HttpClient& client, const std::string& url) {
  platform::HttpRequest request;
  request.url = *url::parse(url);
  auto response = client.send(std::move(request));
  if (!response) return std::unexpected(response.error());
  return response->status();
}

TEST(SharedHttpClient, FollowsFiveRedirectsAndFailsOnTheSixth) {
  RawHttpServer server(chain);
  platform::HttpClient client(platform::HttpClient::ForTesting{}, shared_client_settings(), "");
  EXPECT_EQ(get(client, server.url("/0/5")), 200u);
  auto sixth = get(client, server.url("/0/6"));
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().message, "too many redirects");
  // "/0/5" takes six requests, from "/0/5" to "/5/5". "/0/6" also stops after six: five redirects
  // are followed, and the one answered to "/5/6" is the sixth.
  EXPECT_EQ(server.requests().size(), 6u + 6u);
  EXPECT_EQ(server.requests().back().header("user-agent"), program_user_agent());
  // The version in this text has to change together with NOLVO_VERSION.
  EXPECT_TRUE(program_user_agent().starts_with("nolvo-file-manager/2.3.0 (+"));
}

TEST(SharedHttpClient, ConcurrentFirstUsesBuildItOnce) {
  std::atomic<int> builds{0};
  SharedHttpClientCell cell([&]() -> Result<HttpClientHandle> {
    ++builds;
    // Keeps the build running long enough for the second thread to arrive while it is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::make_shared<const platform::HttpClient>(shared_client_settings());
  });
  Result<HttpClientHandle> a, b;
  std::thread first([&] { a = cell.get(); });
  std::thread second([&] { b = cell.get(); });
  first.join();
  second.join();
  EXPECT_EQ(builds, 1);
  ASSERT_TRUE(a && b);
  // Compares the addresses: both callers must hold the same client object, not two equal ones.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(cell.get()->get(), a->get());

  // A failed build is kept and handed to every later user.
  SharedHttpClientCell failing([&]() -> Result<HttpClientHandle> {
    ++builds;
    return fail("Failed to create HTTP client: no");
  });
  EXPECT_EQ(failing.get().error().message, "Failed to create HTTP client: no");
  EXPECT_EQ(failing.get().error().message, "Failed to create HTTP client: no");
  // The counter is shared with the first cell: one build there and one here. A retry after the
  // failure would make it 3.
  EXPECT_EQ(builds, 2);
}

TEST(UpdateHttpClient, SetsOnlyTheConnectAndTotalTimeOutsAndThePolicy) {
  HttpClientHandle client = build_update_http_client(std::chrono::seconds(900));
  EXPECT_EQ(client->settings().connect_timeout, std::chrono::seconds(5));
  EXPECT_EQ(client->settings().total_timeout, std::chrono::seconds(900));
  // Update requests bring their own User-Agent header, so the client must not set one.
  EXPECT_TRUE(client->settings().user_agent.empty());
  EXPECT_TRUE(client->settings().hop_check);
}

}  // namespace
}  // namespace nolvo::app_updater
