// The installer download against an HTTPS peer on 127.0.0.1 that answers for the release
// service's names, saving into a Downloads folder named by a fixture "user-dirs.dirs".

#include "src/app_updater/internal/installer_download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/resolver.hpp"
#include "testing/event_recorder.hpp"
#include "testing/local_http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/table_resolver.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::app_updater {
namespace {

using Json = nlohmann::ordered_json;

// Typed as uint64_t so that products such as 64 * KiB compare with the byte counters and
// `size_limit` without a sign mismatch.
constexpr uint64_t KiB = 1024;

// The bytes repeat with period 251, which shares no factor with the power-of-two chunk sizes used
// here, so a lost, repeated or swapped chunk changes the content. Seeds 'a' and 'b' give bodies
// that differ at each position, which would expose two downloads mixed into one file.
std::string pattern(size_t size, char seed) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + i % 251);
  return body;
}

// Sorted because directory iteration has no fixed order. The error_code overload turns a missing
// folder into an empty list, so an empty answer does not show that the folder exists.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(InstallerNames, ValidationTrimsAndRefusesPathsAndWrongPortableNames) {
  struct Case {
    std::string_view name;
    bool portable;
    std::string answer;
  };
  // The trimmed characters include U+3000, U+00A0 and U+2003, not just ASCII blanks.
  // "-windows-portable.zi" is one letter short of the suffix, while the bare suffix is accepted as
  // a whole name. The last case breaks the path rule although its suffix fits, and it gets the
  // general message even in a portable build.
  const Case cases[] = {
      {" Setup.exe ", false, "Setup.exe"},
      {"\u3000\tSetup.exe\u00a0", false, "Setup.exe"},
      {"", false, "Invalid file name"},
      {" \u2003 ", false, "Invalid file name"},
      {"..\\x.exe", false, "Invalid file name"},
      {"a/b.exe", false, "Invalid file name"},
      {"C:x.exe", false, "Invalid file name"},
      {"setup.exe:stream", false, "Invalid file name"},
      {"..", false, "Invalid file name"},
      {"app-setup.exe", true, "Invalid portable update file name"},
      {"-windows-portable.zi", true, "Invalid portable update file name"},
      {"App-2.4.0-Windows-Portable.ZIP", true, "App-2.4.0-Windows-Portable.ZIP"},
      {"-windows-portable.zip", true, "-windows-portable.zip"},
      {"../a-windows-portable.zip", true, "Invalid file name"},
  };
  for (const Case& c : cases) {
    auto result = validate_installer_file_name(c.name, c.portable);
    // Value and error text share one expected string, so each row states its outcome once.
    EXPECT_EQ(result ? *result : result.error().message, c.answer) << c.name;
  }
}

TEST(InstallerNames, FolderIsThePortableOneElseDownloads) {
  EXPECT_EQ(*resolve_downloads_folder("/p", "/d"), "/p");
  EXPECT_EQ(*resolve_downloads_folder(std::nullopt, "/d"), "/d");
  EXPECT_EQ(resolve_downloads_folder(std::nullopt, std::nullopt).error().message, "Could not resolve Downloads folder");
}

// The function looks at the disk on each call, so every file written here moves the next answer on
// by one.
TEST(InstallerNames, FreeNamesCountFromTwoAndStopBeforeAThousand) {
  testing::TempDir dir;
  EXPECT_EQ(unique_download_path(dir.path(), "Setup.exe"), dir / "Setup.exe");
  testing::write_file(dir / "Setup.exe", "old");
  EXPECT_EQ(unique_download_path(dir.path(), "Setup.exe"), dir / "Setup (2).exe");
  testing::write_file(dir / "Setup (2).exe", "old");
  EXPECT_EQ(unique_download_path(dir.path(), "Setup.exe"), dir / "Setup (3).exe");
  // The number goes before the last dot: "archive.tar.gz" splits into the stem "archive.tar" and
  // the extension ".gz".
  testing::write_file(dir / "archive.tar.gz", "old");
  EXPECT_EQ(unique_download_path(dir.path(), "archive.tar.gz"), dir / "archive.tar (2).gz");

  testing::write_file(dir / "full.bin", "");
  // Takes "full (2).bin" to "full (998).bin", which leaves 999 as the last number to try. Once
  // that is taken too, the answer falls back to the plain name although a file is there, so a
  // caller cannot treat the returned path as free.
  for (int n = 2; n < 999; ++n) testing::write_file(dir / ("full (" + std::to_string(n) + ").bin"), "");
  EXPECT_EQ(unique_download_path(dir.path(), "full.bin"), dir / "full (999).bin");
  testing::write_file(dir / "full (999).bin", "");
  EXPECT_EQ(unique_download_path(dir.path(), "full.bin"), dir / "full.bin");
}

// With 64 KiB chunks the first one reports at 65,536 because the mark is still 0. The next report
// needs 65,536 + 262,144 = 327,680, then 589,824, then 851,968. The following one would fall at
// 1,114,112, past the 1,048,576 where the loop ends.
TEST(InstallerProgress, FirstChunkThenEveryQuarterMebibyte) {
  ProgressMark mark;
  std::vector<uint64_t> reported;
  for (uint64_t downloaded = 64 * KiB; downloaded <= 1024 * KiB; downloaded += 64 * KiB) {
    if (mark.due(downloaded)) reported.push_back(downloaded);
  }
  EXPECT_EQ(reported, (std::vector<uint64_t>{65'536, 327'680, 589'824, 851'968}));
}

// Runs the real download path against a local HTTPS server: names resolve to loopback through
// `resolver_`, the server's certificate chains to `ca_`, and the environment variables lead the
// Downloads lookup into `dir_`. A test registers its routes, starts the server, then calls
// `download` and inspects the folder and the recorded events.
class InstallerPeer : public ::testing::Test {
 protected:
  // The certificate and the resolver cover "evil.example" as well, so a request there would
  // connect. A refused redirect to it therefore comes from the redirect rule and not from a TLS or
  // lookup failure.
  InstallerPeer() : server_(ca_.leaf({"github.com", "objects.githubusercontent.com", "evil.example"})) {
    for (const char* name : {"github.com", "objects.githubusercontent.com", "evil.example"}) {
      resolver_.add(name, {{Ipv4Address{0x7F000001u}}});
    }
    // The folder is called "Fetched" rather than the usual "Downloads", so a file landing there
    // shows that this configuration was read and `$HOME` expanded.
    testing::write_file(dir_ / "config/user-dirs.dirs", "# fixture\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    env_.managed_externally = [] { return false; };
    env_.downloads_folder = platform::user_downloads_dir;
    // Starts from the settings of the client that `build_update_http_client` makes and swaps in
    // the table lookup and the test CA, so the tests run under the same remaining settings as that
    // client. The 900 seconds are written out to pin the value of `kInstallerTimeout`.
    env_.build_client = [this](std::chrono::seconds total) {
      EXPECT_EQ(total, std::chrono::seconds(900));
      platform::HttpSettings settings = build_update_http_client(total)->settings();
      settings.lookup = platform::resolver_lookup(resolver_, settings.connect_timeout);
      return std::make_shared<const platform::HttpClient>(platform::HttpClient::ForTesting{}, std::move(settings),
                                                          ca_.ca_pem());
    };
    env_.emit = recorder_.sink();
  }

  // The handler runs on a server thread, hence the lock around `user_agent_`. It owns its body, so
  // the caller's string may go away before the request comes.
  void serve(const std::string& path, std::string body) {
    server_.server().Get(path, [this, body = std::move(body)](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        user_agent_ = req.get_header_value("User-Agent");
      }
      res.set_content(body, "application/octet-stream");
    });
  }

  // The URL names github.com, which the resolver maps to the local server. Passing std::nullopt as
  // the id asks for a download without events.
  Result<std::string> download(const std::string& path, const std::string& name,
                               std::optional<std::string> id = "dl-1") {
    return download_release_installer({server_.url_for("github.com", path), name, std::move(id)}, env_);
  }

  std::string downloads() const { return dir_ / "home/Fetched"; }

  // Checks each event's name on the way, so tests that read the payloads need not repeat it.
  std::vector<Json> progress() {
    std::vector<Json> records;
    for (auto& [event, payload] : recorder_.snapshot()) {
      EXPECT_EQ(event, "binary-download-progress");
      records.push_back(payload);
    }
    return records;
  }

  // Declaration order matters: `dir_` must exist before the two environment overrides that take
  // paths from it, and `ca_` before `server_`, whose constructor argument is a certificate issued
  // by it. Destruction runs the other way, so the overrides end before the folder object does.
  testing::TempDir dir_;
  testing::ScopedEnv home_{"HOME", dir_ / "home"};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "config"};
  testing::TestCa ca_;
  testing::TableResolver resolver_;
  testing::LocalHttpServer server_;
  testing::EventRecorder recorder_;
  InstallerDownloadEnvironment env_;
  std::mutex mutex_;
  std::string user_agent_;
};

TEST_F(InstallerPeer, SavesTheTrimmedNameInTheConfiguredDownloadsFolder) {
  // 700 KiB is 716,800 bytes, the total expected in the records below. It spans more than two
  // progress steps, so records are due in mid-body as well.
  const std::string body = pattern(700 * KiB, 'a');
  serve("/setup", body);
  server_.start();
  auto saved = download("/setup", " Setup.exe ");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, downloads() + "/Setup.exe");
  EXPECT_EQ(testing::read_file(*saved), body);
  EXPECT_EQ(names_in(downloads()), std::vector<std::string>{"Setup.exe"});
  EXPECT_EQ(user_agent_, "nolvo-file-manager");

  std::vector<Json> records = progress();
  ASSERT_GE(records.size(), 3u);
  // Comparing dumped text pins the key order as well as the values. The first record, with 0
  // bytes, comes before any body data.
  EXPECT_EQ(records.front().dump(), R"({"progressEventId":"dl-1","downloaded":0,"total":716800})");
  EXPECT_EQ(records.back().dump(), R"({"progressEventId":"dl-1","downloaded":716800,"total":716800})");
  // Starts at 2 because record 0 is the opening one and record 1 belongs to the first chunk, which
  // reports whatever its size. The last record is left out since it closes the download and may
  // follow its predecessor by less than a step.
  for (size_t i = 2; i + 1 < records.size(); ++i) {
    EXPECT_GE(records[i]["downloaded"].get<uint64_t>() - records[i - 1]["downloaded"].get<uint64_t>(),
              kInstallerProgressStep);
  }
}

TEST_F(InstallerPeer, TakesTheNextFreeNameAndLeavesExistingFiles) {
  serve("/setup", "new body");
  server_.start();
  testing::write_file(downloads() + "/Setup.exe", "first");
  testing::write_file(downloads() + "/Setup (2).exe", "second");
  // A stale partial must neither block the name "Setup (3).exe" nor leave its bytes in the result.
  // The listing below shows that it is gone after the rename.
  testing::write_file(downloads() + "/Setup (3).exe.part", "leftover of a crashed run");
  auto saved = download("/setup", "Setup.exe", std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, downloads() + "/Setup (3).exe");
  EXPECT_EQ(testing::read_file(*saved), "new body");
  EXPECT_EQ(testing::read_file(downloads() + "/Setup.exe"), "first");
  EXPECT_EQ(testing::read_file(downloads() + "/Setup (2).exe"), "second");
  // "Setup (2).exe" sorts before "Setup.exe" because a space comes before a dot in byte order.
  EXPECT_EQ(names_in(downloads()), (std::vector<std::string>{"Setup (2).exe", "Setup (3).exe", "Setup.exe"}));
  EXPECT_TRUE(progress().empty());
}

TEST_F(InstallerPeer, PortableBuildChecksTheNameAndSavesInThePortableFolder) {
  serve("/p", "portable");
  server_.start();
  env_.portable_folder = dir_ / "portable data";
  auto refused = download("/p", "app-setup.exe");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid portable update file name");
  // No hit on the server shows that the name is checked before any request goes out.
  EXPECT_EQ(server_.hits(), 0);

  auto saved = download("/p", "App-2.4.0-Windows-Portable.ZIP");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, dir_ / "portable data/App-2.4.0-Windows-Portable.ZIP");
  EXPECT_EQ(testing::read_file(*saved), "portable");
  // The configured Downloads folder is not even created when a portable folder is set.
  EXPECT_FALSE(std::filesystem::exists(downloads()));
}

TEST_F(InstallerPeer, FolderThatCannotBeCreatedIsRefusedBeforeTheRequest) {
  server_.start();
  // A regular file stands where a parent directory would be needed, so creating the folder fails
  // whatever rights the test runs with.
  testing::write_file(dir_ / "plain file", "");
  env_.portable_folder = dir_ / "plain file/data";
  auto refused = download("/p", "App-Windows-Portable.zip");
  ASSERT_FALSE(refused);
  // `/` binds tighter than `+`, so the closing ": " is joined on as part of the path. The
  // comparison stops there because the system's own error text follows.
  EXPECT_TRUE(refused.error().message.starts_with("Failed to create download folder " + dir_ / "plain file/data: "))
      << refused.error().message;
  EXPECT_EQ(server_.hits(), 0);
}

TEST_F(InstallerPeer, ManagedExternallyRefusesBeforeAnything) {
  serve("/setup", "x");
  server_.start();
  env_.managed_externally = [] { return true; };
  auto refused = download("/setup", "Setup.exe");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Installer download is not available for this distribution.");
  // The refusal comes before the folder is created, unlike a refusal based on the server's answer,
  // which leaves an empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(downloads()));
  EXPECT_EQ(server_.hits(), 0);
  EXPECT_TRUE(progress().empty());
}

TEST_F(InstallerPeer, DeclaredLengthAboveTheCapIsRefusedBeforeAnyFile) {
  server_.server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    // Declares one byte more than the limit of 536,870,912. The provider sends nothing, so the
    // refusal has to come from the declared length alone.
    res.set_content_provider(536'870'913, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
  });
  server_.start();
  auto refused = download("/huge", "Setup.exe");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Download exceeds size limit of 536870912 bytes");
  // The folder is made before the request and stays, but no partial file was opened and not even
  // the opening record was sent.
  EXPECT_TRUE(std::filesystem::is_directory(downloads()));
  EXPECT_TRUE(names_in(downloads()).empty());
  EXPECT_TRUE(progress().empty());
}

TEST_F(InstallerPeer, RunningTotalAboveTheCapLeavesNoPartial) {
  env_.size_limit = 1024 * KiB;
  // Chunked framing carries no length, so the cap can only act on the bytes counted so far.
  // Thirty-two pieces of 32 KiB reach the limit of 1,048,576 exactly, and the single byte after
  // them goes over it.
  server_.server().Get("/unsized", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      static const std::string piece(32 * KiB, 'z');
      if (offset >= 1024 * KiB) {
        sink.write("!", 1);  // the byte past the cap
        sink.done();
        return true;
      }
      return sink.write(piece.data(), piece.size());
    });
  });
  server_.start();
  auto refused = download("/unsized", "Setup.exe");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Download exceeds size limit of 1048576 bytes");
  EXPECT_TRUE(names_in(downloads()).empty());
  std::vector<Json> records = progress();
  ASSERT_GE(records.size(), 2u);
  // With no declared length the total is sent as null in each record, rather than as 0 or left
  // out.
  for (const Json& record : records) EXPECT_TRUE(record["total"].is_null()) << record.dump();
}

TEST_F(InstallerPeer, BodyEndingShortOfTheDeclaredLengthIsIncomplete) {
  // Chunked framing ends cleanly after 600 bytes while the head declares 1000.
  server_.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Length", "1000");
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      const std::string body(600, 's');
      sink.write(body.data(), body.size());
      sink.done();
      return true;
    });
  });
  server_.start();
  // Runs once with an event id and once without, since the length check must not depend on whether
  // progress is reported.
  for (std::optional<std::string> id : {std::optional<std::string>("dl-1"), std::optional<std::string>()}) {
    // Drops the first round's records, so the check on `progress()` sees this round's alone.
    recorder_.events.clear();
    auto refused = download("/short", "Setup.exe", id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Incomplete download: expected 1000 bytes, got 600 bytes");
    EXPECT_TRUE(names_in(downloads()).empty());
    EXPECT_EQ(progress().empty(), !id);
  }
}

TEST_F(InstallerPeer, ConnectionDroppedMidBodyIsAReadFailure) {
  server_.server().Get("/drop", [](const httplib::Request&, httplib::Response& res) {
    // Here the length is declared by the server library itself, and returning false cuts the
    // connection. The client sees a broken stream, not a clean end, so the error is a read failure
    // instead of "Incomplete download".
    res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // closes the connection after 600 of 1000 bytes
      const std::string body(600, 'd');
      return sink.write(body.data(), body.size());
    });
  });
  server_.start();
  auto refused = download("/drop", "Setup.exe");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Failed to read download stream: ")) << refused.error().message;
  EXPECT_TRUE(names_in(downloads()).empty());
}

TEST_F(InstallerPeer, StatusOutsideSuccessNamesItsPhrase) {
  // 404 has a standard phrase and 599 has none, which covers both forms of the status text.
  for (int status : {404, 599}) {
    server_.server().Get("/s" + std::to_string(status), [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
    });
  }
  server_.start();
  EXPECT_EQ(download("/s404", "Setup.exe").error().message, "Download failed with status: 404 Not Found");
  EXPECT_EQ(download("/s599", "Setup.exe").error().message, "Download failed with status: 599 <unknown status code>");
  EXPECT_TRUE(names_in(downloads()).empty());
}

TEST_F(InstallerPeer, RedirectsStayOnTheReleaseService) {
  const std::string body = "from the content domain";
  serve("/asset", body);
  server_.server().Get("/release", [this](const httplib::Request&, httplib::Response& res) {
    // The target address is built while the request is being answered, when the server is already
    // running.
    res.set_redirect(server_.url_for("objects.githubusercontent.com", "/asset"));
  });
  // Atomic because the handler counts on a server thread while the test thread reads.
  std::atomic<int> evil_hits{0};
  server_.server().Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_.url_for("evil.example", "/evil"));
  });
  server_.server().Get("/evil", [&](const httplib::Request&, httplib::Response& res) {
    ++evil_hits;
    res.set_content("evil", "application/octet-stream");
  });
  server_.start();

  auto saved = download("/release", "Setup.exe");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(testing::read_file(*saved), body);

  auto refused = download("/elsewhere", "Other.exe");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Failed to download installer: ")) << refused.error().message;
  // Searched for inside the message because the client's error text is wrapped behind the "Failed
  // to download installer: " prefix.
  EXPECT_NE(refused.error().message.find("Redirect target is not an allowed GitHub release URL"), std::string::npos);
  EXPECT_EQ(evil_hits, 0);
  // The refused download leaves neither "Other.exe" nor a partial of it beside the file saved
  // before.
  EXPECT_EQ(names_in(downloads()), std::vector<std::string>{"Setup.exe"});
}

TEST_F(InstallerPeer, ConcurrentDownloadsOfOneNameKeepTheirOwnBodies) {
  // Both bodies are held back until both requests have arrived, so the downloads overlap.
  std::mutex mutex;
  std::condition_variable both;
  int arrived = 0;
  auto route = [&](const std::string& path, std::string body) {
    server_.server().Get(path, [&, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      {
        std::unique_lock lock(mutex);
        ++arrived;
        both.notify_all();
        // The wait is bounded, so if one request never arrives the test goes on after ten seconds
        // instead of hanging.
        both.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; });
      }
      // The provider takes its own copy of the body because the server calls it after this handler
      // has returned.
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        // Sends at most 16 KiB per call, so the two bodies of 512 and 640 KiB go out in 32 and 40
        // pieces and their writes can interleave.
        return sink.write(body.data() + offset, std::min<size_t>(16 * KiB, body.size() - offset));
      });
    });
  };
  const std::string a = pattern(512 * KiB, 'a'), b = pattern(640 * KiB, 'b');
  route("/a", a);
  route("/b", b);
  server_.start();

  Result<std::string> saved_a = fail("not run"), saved_b = fail("not run");
  std::thread other([&] { saved_b = download("/b", "Setup.exe", std::nullopt); });
  saved_a = download("/a", "Setup.exe", std::nullopt);
  other.join();
  ASSERT_TRUE(saved_a) << saved_a.error().message;
  ASSERT_TRUE(saved_b) << saved_b.error().message;
  // Which download gets the plain name depends on timing, so the test asks just that the paths
  // differ and that each file holds its own body.
  EXPECT_NE(*saved_a, *saved_b);
  EXPECT_EQ(testing::read_file(*saved_a), a);
  EXPECT_EQ(testing::read_file(*saved_b), b);
  EXPECT_EQ(names_in(downloads()), (std::vector<std::string>{"Setup (2).exe", "Setup.exe"}));
}

TEST_F(InstallerPeer, AFileAppearingAtTheTargetIsNeverReplaced) {
  const std::string body = pattern(256 * KiB, 'q');
  server_.server().Get("/race", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      // Reached when the whole body has been handed over but the stream is not yet closed. The
      // client cannot have finished reading, so the file appears after the target was chosen and
      // before the rename.
      if (offset >= body.size()) {
        // Someone else saves a file under the chosen name before the rename.
        testing::write_file(downloads() + "/Setup.exe", "intruder");
        sink.done();
        return true;
      }
      return sink.write(body.data() + offset, std::min<size_t>(64 * KiB, body.size() - offset));
    });
  });
  server_.start();
  auto saved = download("/race", "Setup.exe");
  ASSERT_TRUE(saved) << saved.error().message;
  // The finished partial moves on to the next free name, so the bytes already received are kept
  // and nothing is fetched again.
  EXPECT_EQ(*saved, downloads() + "/Setup (2).exe");
  EXPECT_EQ(testing::read_file(*saved), body);
  EXPECT_EQ(testing::read_file(downloads() + "/Setup.exe"), "intruder");
  EXPECT_EQ(progress().back()["downloaded"], body.size());
}

TEST_F(InstallerPeer, AllNamesTakenFailsWithoutReplacingOrSharingThePartial) {
  // The first download holds the plain name while its answer is held back; a second one of the
  // same name must not write into its partial file.
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false, go = false;
  server_.server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    arrived = true;
    changed.notify_all();
    // Holds the first answer until the second download has returned, which guarantees that the two
    // overlap. The limit of ten seconds keeps a failed run from blocking.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return go; });
    res.set_content("first", "application/octet-stream");
  });
  serve("/setup", "second");
  server_.start();
  testing::write_file(downloads() + "/Setup.exe", "0");
  // Together with the plain name this takes 2 to 999, so the search for a free name ends at
  // "Setup.exe" itself for both downloads.
  for (int n = 2; n < 1000; ++n) testing::write_file(downloads() + "/Setup (" + std::to_string(n) + ").exe", "n");

  Result<std::string> first = fail("not run");
  std::thread runner([&] { first = download("/held", "Setup.exe"); });
  {
    std::unique_lock lock(mutex);
    // Waits until the first request is at the server, so the second download starts while the
    // first one is in progress.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived; });
  }
  auto second = download("/setup", "Setup.exe");
  {
    std::lock_guard lock(mutex);
    go = true;
    changed.notify_all();
  }
  // The runner thread writes `first`, so it may be read only after the join.
  runner.join();
  ASSERT_FALSE(second);
  // The two downloads stop at different steps: the second cannot create the partial that the first
  // one holds, and the first receives its body but finds its target taken at the rename.
  EXPECT_EQ(second.error().message,
            "Failed to create " + downloads() + "/Setup.exe.part: The file exists. (os error 80)");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Failed to finalize " + downloads() +
                                       "/Setup.exe: Cannot create a file when that file already exists. (os error 183)");
  EXPECT_EQ(testing::read_file(downloads() + "/Setup.exe"), "0");
  EXPECT_EQ(testing::read_file(downloads() + "/Setup (999).exe"), "n");
  // One plain name plus the 998 numbered ones from 2 to 999. A partial left by either download
  // would raise the count.
  EXPECT_EQ(names_in(downloads()).size(), 999u);
}

}  // namespace
}  // namespace nolvo::app_updater
