/*
 * Runs real downloads against local servers and checks the file, the progress reports, the waits
 * and the error texts. The fixture resolves the test hosts to loopback, freezes the clock and
 * records sleeps instead of sleeping, which makes retry delays exact and quick. Hooks inside the
 * progress and sleep callbacks let a test set the cancel flag at a chosen point of the download.
 * Listing the folder afterwards reveals a leftover temporary file as well as a missing result.
 */
#include "src/extensions/internal/http_download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/sha256.hpp"
#include "platform/faulty_fs.hpp"
#include "testing/local_http_server.hpp"
#include "testing/loopback_address_policy.hpp"
#include "testing/raw_http_server.hpp"
#include "testing/table_resolver.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::extensions {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::milliseconds;
using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;

using nolvo::testing::kLoopbackIpv4;
constexpr uint64_t kMiB = 1'048'576;

using Report = std::pair<uint64_t, std::optional<uint64_t>>;

// Repeatable content whose 256-byte cycle is shifted by the i / 977 term, so a block that is lost,
// repeated or moved shows up in a comparison. The first bytes are 0, 131 and 6 (262 & 0xFF).
std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return out;
}

std::string hex_digest(std::string_view bytes) {
  Sha256Digest d = sha256(bytes);
  return to_hex(d.data(), d.size());
}

RawReply ok(const std::string& body) { return {RawHttpServer::reply(200, "OK", body), false}; }
RawReply status(int code, const std::string& reason) { return {RawHttpServer::reply(code, reason, "page"), false}; }

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    resolver_.add("public.test", {{kLoopbackIpv4}});
    resolver_.add("mirror.test", {{kLoopbackIpv4}});
    resolver_.add("tls.test", {{kLoopbackIpv4}});
    // A whole second has no nanosecond part, so the jitter is zero and the back-off delays are
    // exactly 500, 1000 and 2000 ms.
    env_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    // The wait is recorded before the hook runs, so a hook that cancels still leaves its own slice
    // in the list.
    env_.sleep = [this](milliseconds d) {
      waits_.push_back(d);
      if (on_sleep_) on_sleep_();
    };
  }

  std::string at(const RawHttpServer& s, const std::string& host, const std::string& path = "/file") {
    return "http://" + host + ":" + std::to_string(s.port()) + path;
  }

  // A request for `url` into "{dir}/out.bin", recording reports and whether the destination
  // existed during any of them.
  DownloadRequest request(const std::string& url, std::string ca = "") {
    DownloadRequest r;
    r.client = *build_extension_http_client(ForTesting{}, resolver_, policy_, std::move(ca));
    r.candidates.primary = *url::parse(url);
    r.destination = destination();
    r.response_label = "binary response";
    r.what = "download thing";
    // Well above every body served here, so only tests that lower it meet the limit.
    r.limit = 16 * kMiB;
    // Shared with the fixture: setting flag_ reaches a download already running. It also makes
    // waits arrive in 50 ms slices, so tests that count whole waits clear it.
    r.cancel = flag_;
    r.progress = [this](uint64_t downloaded, std::optional<uint64_t> total) {
      reports_.emplace_back(downloaded, total);
      // The last report comes before the rename, so in a folder that starts empty this stays false
      // for a single download.
      if (stdfs::exists(destination())) destination_seen_ = true;
      if (on_report_) on_report_(downloaded);
    };
    return r;
  }

  Result<void> run(const DownloadRequest& r) { return download_with_progress(r, env_); }

  std::string destination() const { return dir_.path() + "/out.bin"; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TableResolver resolver_;
  testing::LoopbackAddressPolicy policy_;
  testing::TempDir dir_;
  InstallCancellationFlag flag_ = std::make_shared<std::atomic<bool>>(false);
  RetryEnvironment env_;
  std::vector<milliseconds> waits_;
  std::function<void()> on_sleep_;
  std::function<void(uint64_t)> on_report_;
  std::vector<Report> reports_;
  bool destination_seen_ = false;
};

TEST_F(DownloadTest, OneMebibyteWithADigestReportsInStepsAndAppearsOnlyWhenChecked) {
  const std::string body = pattern(kMiB);
  RawHttpServer server([&](const RawRequest&) { return ok(body); });
  DownloadRequest r = request(at(server, "public.test"));
  r.integrity = "sha256:" + hex_digest(body);
  // The second run(r) is evaluated only when the assertion fails, so a passing test downloads
  // once.
  ASSERT_TRUE(run(r)) << run(r).error().message;

  ASSERT_GE(reports_.size(), 4u);
  // The first report precedes any request and has no total; the second follows the response
  // headers and carries the declared length.
  EXPECT_EQ(reports_[0], Report(0, std::nullopt));
  EXPECT_EQ(reports_[1], Report(0, kMiB));
  EXPECT_EQ(reports_.back(), Report(kMiB, kMiB));
  uint64_t last = 0;
  // Skips the two opening reports and the closing one, leaving the step reports, each at least
  // 262,144 bytes past the one before.
  for (size_t i = 2; i + 1 < reports_.size(); ++i) {
    EXPECT_GE(reports_[i].first, last + kProgressStep);
    EXPECT_EQ(reports_[i].second, kMiB);
    last = reports_[i].first;
  }
  // Takes off the two opening reports and the closing one. 1 MiB holds four steps of 262,144
  // bytes, but chunks that overshoot a step push the later reports back, so three are enough.
  EXPECT_GE(reports_.size() - 3, 3u);  // at least one per 256 KiB
  EXPECT_FALSE(destination_seen_);
  EXPECT_EQ(testing::read_file(destination()), body);
  EXPECT_EQ(files(), std::vector<std::string>{"out.bin"});
}

TEST_F(DownloadTest, ADropMidBodyRetriesFromTheStart) {
  const std::string body = pattern(600'000);
  int calls = 0;
  RawHttpServer server([&](const RawRequest&) -> RawReply {
    if (++calls == 1) {
      std::string whole = RawHttpServer::reply(200, "OK", body);
      // The headers still declare 600,000 bytes while only the first 300,000 of the body are sent,
      // so the client sees a broken transfer and not a short file.
      return {whole.substr(0, whole.size() - 300'000), false};  // closes half-way
    }
    return ok(body);
  });
  DownloadRequest r = request(at(server, "public.test"));
  r.cancel = nullptr;  // whole waits, not 50 ms slices
  ASSERT_TRUE(run(r));
  EXPECT_EQ(server.requests().size(), 2u);
  // One failure means one wait: the base delay of 500 ms, not yet doubled.
  EXPECT_EQ(waits_, std::vector<milliseconds>{milliseconds(500)});
  // The search starts at index 2 because the first attempt's own (0, 600000) sits at index 1 and
  // would match.
  auto second = std::find(reports_.begin() + 2, reports_.end(), Report(0, 600'000));
  ASSERT_NE(second, reports_.end());  // the second attempt reports (0, total) again
  EXPECT_EQ(reports_.back(), Report(600'000, 600'000));
  EXPECT_EQ(testing::read_file(destination()), body);
  EXPECT_EQ(files(), std::vector<std::string>{"out.bin"});
}

TEST_F(DownloadTest, FallbacksAfterRetryableFailuresOnly) {
  RawHttpServer primary([](const RawRequest&) { return status(503, "Service Unavailable"); });
  RawHttpServer mirror([](const RawRequest&) { return status(503, "Service Unavailable"); });
  DownloadRequest r = request(at(primary, "public.test"));
  r.candidates.fallbacks.push_back(*url::parse(at(mirror, "mirror.test")));
  r.cancel = nullptr;  // whole waits, not 50 ms slices
  auto result = run(r);
  ASSERT_FALSE(result);
  // The failure of the last URL tried is the one returned, and the count of 4 is for that URL
  // alone, not the 8 requests in total.
  EXPECT_EQ(result.error().message,
            "download thing via fallback (mirror.test): HTTP 503 (Service Unavailable) (after 4 attempts)");
  EXPECT_EQ(primary.requests().size(), 4u);
  EXPECT_EQ(mirror.requests().size(), 4u);
  // Four attempts have three waits between them, which makes six for two URLs; moving to the
  // fallback adds no wait.
  EXPECT_EQ(waits_.size(), 6u);
  // The first three waits belong to the primary URL and double from 500 to 1000 to 2000 ms. The
  // fallback starts again at 500 ms, so the whole list isn't rising.
  EXPECT_LT(waits_[0], waits_[1]);
  EXPECT_LT(waits_[1], waits_[2]);

  // A 404 is fatal, so it ends the run at the primary: no retry, no fallback, and no " (after n
  // attempts)" in the message.
  RawHttpServer missing([](const RawRequest&) { return status(404, "Not Found"); });
  r = request(at(missing, "public.test"));
  r.candidates.fallbacks.push_back(*url::parse(at(mirror, "mirror.test")));
  result = run(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "download thing (public.test): HTTP 404 (Not Found)");
  EXPECT_EQ(mirror.requests().size(), 4u);  // not asked again
  EXPECT_TRUE(files().empty());
}

TEST_F(DownloadTest, CancellingMidBodyDuringAStallAndDuringAWait) {
  const std::string body = pattern(kMiB);
  RawHttpServer server([&](const RawRequest&) { return ok(body); });
  // Skips the zero reports, so the flag is set while the body is being read and the loop sees it
  // after the next chunk.
  on_report_ = [this](uint64_t downloaded) {
    if (downloaded > 0) flag_->store(true);
  };
  auto result = run(request(at(server, "public.test")));
  // Once the body is being read the text is fixed; before that, and between attempts, it starts
  // with the request's what.
  EXPECT_EQ(result.error().message, "Download cancelled");
  EXPECT_TRUE(files().empty());

  // A stalled body is stopped through the client's cancel flag.
  on_report_ = nullptr;
  flag_->store(false);
  // Declares 1000 bytes, sends 7 and then goes silent, so the download is left waiting for a
  // chunk.
  RawHttpServer stalled([](const RawRequest&) -> RawReply {
    return {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", true};
  });
  // The flag has to come from another thread because the test's own thread is blocked in run. The
  // 100 ms let the download reach the body first; an earlier cancel would give the other text.
  std::thread canceller([this] {
    std::this_thread::sleep_for(milliseconds(100));
    flag_->store(true);
  });
  result = run(request(at(stalled, "public.test")));
  canceller.join();
  EXPECT_EQ(result.error().message, "Download cancelled");
  EXPECT_TRUE(files().empty());

  // A flag set during the back-off wait ends it after one 50 ms slice.
  flag_->store(false);
  RawHttpServer busy([](const RawRequest&) { return status(503, "Service Unavailable"); });
  // Sets the flag inside the first slice of the wait, after the first 503 has been handled.
  on_sleep_ = [this] { flag_->store(true); };
  result = run(request(at(busy, "public.test")));
  EXPECT_EQ(result.error().message, "download thing cancelled");
  // The full delay would be 500 ms, or ten slices. The check before the second slice stops it, so
  // no second request is sent. The two runs above never waited, so the list holds this run alone.
  EXPECT_EQ(waits_, std::vector<milliseconds>{milliseconds(50)});
  EXPECT_EQ(busy.requests().size(), 1u);
}

TEST_F(DownloadTest, DigestForms) {
  const std::string body = "the body";
  const std::string hex = hex_digest(body);
  std::string upper = hex;
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  RawHttpServer server([&](const RawRequest&) { return ok(body); });
  struct Case {
    std::string integrity;
    bool matches;
  };
  // The digits may be in either case and outer whitespace is ignored, but the prefix must be
  // exactly "sha256:" in lower case with the digits right behind it.
  const Case cases[] = {{hex, true},           {upper, true},         {"  sha256:" + hex + " \n", true},
                        {"sha256:" + upper, true}, {"sha256: " + hex, false}, {"SHA256:" + hex, false},
                        {"sha512:" + hex, false}};
  for (const Case& c : cases) {
    // Written anew for each case, so a match must replace it and a mismatch must leave it
    // untouched.
    testing::write_file(destination(), "old");
    DownloadRequest r = request(at(server, "public.test"));
    r.integrity = c.integrity;
    auto result = run(r);
    EXPECT_EQ(result.has_value(), c.matches) << c.integrity;
    if (c.matches) {
      EXPECT_EQ(testing::read_file(destination()), body);
    } else {
      EXPECT_TRUE(result.error().message.starts_with("Integrity verification failed: expected sha256:"))
          << result.error().message;
      // The computed digest is shown in lower case with its prefix, whatever form the expected
      // value had.
      EXPECT_TRUE(result.error().message.ends_with(", got sha256:" + hex)) << result.error().message;
      EXPECT_EQ(testing::read_file(destination()), "old");
    }
    EXPECT_EQ(files(), std::vector<std::string>{"out.bin"});
  }
}

TEST_F(DownloadTest, SizeLimitAndMissingLength) {
  // Without a Content-Length the closed connection marks the end of the body, and the limit can
  // only be enforced while reading.
  RawHttpServer undeclared([](const RawRequest&) -> RawReply {
    return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(1000, 'x'), false};
  });
  DownloadRequest r = request(at(undeclared, "public.test"));
  // Exactly the size of the body: the limit is inclusive, so 1000 bytes pass here and fail at 999
  // below.
  r.limit = 1000;
  ASSERT_TRUE(run(r));
  for (const Report& report : reports_) EXPECT_EQ(report.second, std::nullopt);

  r.limit = 999;
  auto result = run(r);
  EXPECT_EQ(result.error().message, "Download exceeds size limit of 999 bytes");
  EXPECT_EQ(testing::read_file(destination()), std::string(1000, 'x'));  // the earlier file stays

  RawHttpServer declared([](const RawRequest&) { return ok(std::string(1000, 'y')); });
  r = request(at(declared, "public.test"));
  r.limit = 999;
  // Drops the reports of the earlier runs so the comparison below sees this run alone.
  reports_.clear();
  result = run(r);
  EXPECT_EQ(result.error().message, "Download exceeds size limit of 999 bytes");
  // A declared length over the limit ends the attempt before its (0, total) report, so only the
  // opening report is left.
  EXPECT_EQ(reports_, std::vector<Report>{Report(0, std::nullopt)});  // refused before any file
  EXPECT_EQ(files(), std::vector<std::string>{"out.bin"});
}

TEST_F(DownloadTest, WithoutADigestHttpsIsRequiredOnEveryHop) {
  testing::TestCa ca;
  RawHttpServer plain([](const RawRequest&) { return ok("plain"); });
  testing::LocalHttpServer tls(ca.leaf({"tls.test"}));
  const std::string plain_url = at(plain, "public.test");
  // Starts on https and sends the client to plain http, so the starting URL passes and only the
  // hop check can refuse.
  tls.server().Get("/redirect", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain_url);
  });
  tls.server().Get("/file", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  tls.start();

  // The client is given the test authority's certificate, which lets it accept the server's
  // certificate for tls.test.
  DownloadRequest r = request(tls.url_for("tls.test", "/redirect"), ca.ca_pem());
  r.https_required_without_digest = true;
  EXPECT_EQ(run(r).error().message, kDigestRequiredText);
  // No connection at all shows that the hop is refused before the plain server is contacted, not
  // after it answers.
  EXPECT_EQ(plain.connections(), 0);

  // Here the starting URL itself is plain http, which is refused before anything is sent.
  r.candidates.primary = *url::parse(plain_url);
  EXPECT_EQ(run(r).error().message, kDigestRequiredText);
  EXPECT_EQ(plain.connections(), 0);

  r.candidates.primary = *url::parse(tls.url_for("tls.test", "/file"));
  ASSERT_TRUE(run(r));
  EXPECT_EQ(testing::read_file(destination()), "secure");

  // With a digest, plain http and the redirect to it are allowed.
  r.candidates.primary = *url::parse(tls.url_for("tls.test", "/redirect"));
  // Bare digits count as an integrity value, so the https rule no longer applies although its flag
  // is still set.
  r.integrity = hex_digest("plain");
  ASSERT_TRUE(run(r));
  EXPECT_EQ(testing::read_file(destination()), "plain");
  EXPECT_TRUE(files() == std::vector<std::string>{"out.bin"});
}

TEST_F(DownloadTest, ALongNameStillGetsATemporarySibling) {
  RawHttpServer server([](const RawRequest&) { return ok("long"); });
  DownloadRequest r = request(at(server, "public.test"));
  // 255 bytes is the usual longest file name, so a sibling made from the uncut name plus its
  // suffix couldn't be created.
  r.destination = dir_.path() + "/" + std::string(255, 'n');
  ASSERT_TRUE(run(r)) << run(r).error().message;
  EXPECT_EQ(testing::read_file(r.destination), "long");
  EXPECT_EQ(files(), std::vector<std::string>{std::string(255, 'n')});
}

TEST_F(DownloadTest, AFullDiskFailsAtOnceAndKeepsTheOldFile) {
  const std::string body = pattern(600'000);
  RawHttpServer server([&](const RawRequest&) { return ok(body); });
  testing::write_file(destination(), "old");
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_call(platform::FsCall::kWrite, 2, platform::win32::kDiskFull);
  // Declared after the faulty file system it refers to, so it is destroyed first.
  platform::ScopedFileSystem scoped(faulty);
  auto result = run(request(at(server, "public.test")));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Failed to write download file: There is not enough space on the disk."))
      << result.error().message;
  // A failed write is fatal, so the server isn't asked a second time.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(testing::read_file(destination()), "old");
  EXPECT_EQ(files(), std::vector<std::string>{"out.bin"});
}

TEST_F(DownloadTest, AnUncreatableFileFailsAtOnce) {
  RawHttpServer server([](const RawRequest&) { return ok("x"); });
  DownloadRequest r = request(at(server, "public.test"));
  // The downloader doesn't create folders, so making the temporary sibling inside "missing" fails.
  r.destination = dir_.path() + "/missing/out.bin";
  auto result = run(r);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Failed to create download file: ")) << result.error().message;
  // One request shows both that the file is created only after a good response and that failing to
  // create it isn't retried.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace nolvo::extensions
