#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/local_http_server.hpp"

namespace nolvo::platform {
namespace {

// Keeps what it is given; stops at a status it does not want or after `stop_after` bytes.
struct Recorder : ResponseSink {
  std::string events;
  std::string body;
  bool want_body = true;
  size_t stop_after = SIZE_MAX;

  bool on_status(uint32_t status) override {
    events += "status " + std::to_string(status) + ";";
    return want_body;
  }
  bool on_body(std::string_view bytes) override {
    if (body.empty()) events += "body;";
    body.append(bytes);
    return body.size() < stop_after;
  }
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = local_.server();
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'b'), "application/octet-stream");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/hop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(local_.url("/ok")); });
    s.Get("/loop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(local_.url("/loop")); });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      // Promises ten bytes, sends four, then drops the connection.
      res.set_content_provider(10, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write("abcd", 4);
        return offset == 0;
      });
    });
    local_.start();
  }

  std::expected<uint32_t, HttpError> get(const std::string& path, Recorder& sink) {
    return default_http_client().get(local_.url(path), sink);
  }

  testing::LocalHttpServer local_;
};

TEST_F(HttpTest, StreamsTheFinalResponse) {
  Recorder ok;
  ASSERT_EQ(get("/ok", ok), 200u);
  EXPECT_EQ(ok.events, "status 200;body;");
  EXPECT_EQ(ok.body, "hello");

  Recorder big;
  ASSERT_EQ(get("/big", big), 200u);
  EXPECT_EQ(big.body.size(), 1u << 20);

  Recorder empty;
  ASSERT_EQ(get("/empty", empty), 200u);
  EXPECT_EQ(empty.events, "status 200;");

  Recorder hop;
  ASSERT_EQ(get("/hop", hop), 200u);
  EXPECT_EQ(hop.events, "status 200;body;");
  EXPECT_EQ(hop.body, "hello");
}

TEST_F(HttpTest, SinkDecidesAboutTheBody) {
  Recorder refused;
  refused.want_body = false;
  ASSERT_EQ(get("/missing", refused), 404u);
  EXPECT_EQ(refused.events, "status 404;");

  Recorder stopped;
  stopped.stop_after = 1;
  auto got = get("/big", stopped);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, HttpError::Stage::Sink);
}

TEST_F(HttpTest, FailuresByStage) {
  struct Case {
    std::string url;
    HttpError::Stage stage;
  };
  const Case cases[] = {
      {local_.url("/short"), HttpError::Stage::Body},
      {local_.url("/to-ftp"), HttpError::Stage::Request},
      {local_.url("/loop"), HttpError::Stage::Request},
      {"ftp://127.0.0.1/x", HttpError::Stage::Request},
      {"file:///etc/passwd", HttpError::Stage::Request},
      {"http://", HttpError::Stage::Request},
  };
  for (const Case& c : cases) {
    Recorder sink;
    auto got = default_http_client().get(c.url, sink);
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error().stage, c.stage) << c.url << ": " << got.error().message;
    EXPECT_FALSE(got.error().message.empty()) << c.url;
    if (c.stage == HttpError::Stage::Request) {
      EXPECT_EQ(sink.events, "") << c.url;
    }
  }
}

TEST_F(HttpTest, StopsAfterTenRedirects) {
  Recorder sink;
  auto got = get("/loop", sink);
  ASSERT_FALSE(got);
  // The first address and ten redirects.
  EXPECT_EQ(local_.hits(), 11);
}

}  // namespace
}  // namespace nolvo::platform
