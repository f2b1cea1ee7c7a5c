// The repository fetch commands through the headless host: the answers that need no network.

#include <gtest/gtest.h>

#include "testing/headless_client.hpp"
#include "testing/local_http_server.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

TEST(ExtensionFetchCommands, RefusalsAnsweredBeforeAnyRequest) {
  testing::LocalHttpServer local;
  // The server would answer /x if the host reached it, which gives the hit count at the end its
  // meaning.
  local.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  local.start();
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  // The short "owner/repo" form is not accepted; a repository has to be given as a URL.
  Json tags = client.call("fetch_github_tags", {{"repository", "owner/repo"}});
  EXPECT_EQ(tags["error"], "Invalid GitHub repository URL: owner/repo") << tags.dump();

  // Well-formed http, so the local target is the reason for the refusal.
  Json internal = client.call("fetch_url_text", {{"url", local.url("/x")}});
  EXPECT_EQ(internal["error"], "Access denied: target host is not allowed") << internal.dump();
  Json scheme = client.call("fetch_url_text", {{"url", "ftp://example.com/x"}});
  EXPECT_EQ(scheme["error"], "Only http and https URLs are allowed") << scheme.dump();
  // Zero hits shows that the refusal came before a connection, not after a reply.
  EXPECT_EQ(local.hits(), 0);
}

}  // namespace
}  // namespace nolvo::ipc
