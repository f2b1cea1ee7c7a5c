// Helper-program stores against an HTTPS server on the loopback address ("bin.test" mapped to
// it): shared downloads merged per key, archives, integrity rules and per-extension binaries.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "platform/fs.hpp"
#include "src/extensions/binaries.hpp"
#include "src/extensions/tar_fixture.hpp"
#include "testing/local_http_server.hpp"
#include "testing/loopback_address_policy.hpp"
#include "testing/table_resolver.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::extensions {
namespace {

using ::nolvo::testing::read_file;
using ::nolvo::testing::write_file;

constexpr IpAddress kLocal = Ipv4Address{0x7F000001};

// Uses lstat, so a link whose target is missing still counts as present. A check that something
// was removed therefore also notices a dangling link.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives the nine permission bits of the file a path leads to, following links. A missing file
// gives 0, so a comparison with 0755 fails for it as well.
uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

using ::nolvo::testing::names_in;

// Builds the text form that the tests pass as `integrity`: the algorithm name, a colon and the
// digest in hex.
std::string digest_of(std::string_view bytes) {
  Sha256Digest d = sha256(bytes);
  return "sha256:" + to_hex(d.data(), d.size());
}

// Waits (at most 5 s) until `done` holds.
template <class F>
bool eventually(F done) {
  // When the loop stops because the condition held, `done` is called once more for the result. It
  // must therefore stay true once it has been true and must have no side effects.
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// Each test gets a fresh fixture and so its own temporary folder, server, download table and event
// list. Member order matters: `app_` and `bin_` are built from `tmp_`, and `server_` takes its
// certificate from `ca_`, so those two must be declared first.
class Binaries : public ::testing::Test {
 protected:
  Binaries() : server_(ca_.leaf({"bin.test"})) {
    resolver_.add("bin.test", {{kLocal}});
    // A fixed clock and a sleep that returns at once keep retries from depending on real time or
    // slowing the tests.
    retry_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    retry_.sleep = [](std::chrono::milliseconds) {};
    // Name lookup, address policy and trusted certificate all come from the fixture, so "bin.test"
    // resolves to the loopback address and the server's certificate is accepted. Tests replace
    // this function to make client creation fail.
    env_.build_client = [this] { return build_extension_http_client(ForTesting{}, resolver_, policy_, ca_.ca_pem()); };
    env_.retry = &retry_;
    env_.timing.retry_pause = std::chrono::milliseconds(0);
    env_.timing.trash_pause = std::chrono::milliseconds(0);
    // Downloads may run on several threads, so the list is changed only under the mutex. An event
    // is stored as its name, a space and the payload's JSON. The ordered JSON type keeps the
    // fields in insertion order, which lets tests compare whole texts and prefixes.
    env_.emit = [this](std::string_view event, const OrderedJson& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(std::string(event) + " " + payload.dump());
    };
    // All calls of a test go through this one table. Overlapping requests can only be merged when
    // they share it.
    env_.downloads = &downloads_;
  }

  void serve(const std::string& path, std::string body) {
    server_.server().Get(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }

  // Starts the server on the first call and gives the address for `path`. The tests register their
  // handlers before that call, so the set of handlers does not change while requests are being
  // served.
  std::string url(const std::string& path) {
    if (!started_) server_.start();
    started_ = true;
    return server_.url_for("bin.test", path);
  }

  // Returns a copy made under the lock, so callers can look through it while other threads still
  // emit.
  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // Counts by prefix, so a test can name an event and its first fields and leave out values that
  // vary, such as byte counts.
  size_t count_events(std::string_view prefix) {
    auto all = events();
    return std::count_if(all.begin(), all.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  }

  ::nolvo::testing::TempDir tmp_;
  // A Result because the functions under test take the application data folder in that form and
  // can be handed a failed lookup.
  Result<std::string> app_ = tmp_ / "app";
  std::string bin_ = tmp_ / "app/binaries";
  ::nolvo::testing::TestCa ca_;
  ::nolvo::testing::LocalHttpServer server_;
  ::nolvo::testing::TableResolver resolver_;
  ::nolvo::testing::LoopbackAddressPolicy policy_;
  RetryEnvironment retry_;
  SharedBinaryDownloads downloads_;
  // Holds plain pointers to `retry_` and `downloads_`, which live as long as the fixture does.
  BinaryEnvironment env_;
  bool started_ = false;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

// Forces a real overlap with two waits. The handler holds its response until a second caller has
// joined, and the test starts that caller only after the first request has reached the server. One
// hit and two equal results then show that the download was shared.
TEST_F(Binaries, OverlappingSharedDownloadsShareOneRequest) {
  const std::string body = "#!/bin/sh\necho conv\n";
  server_.server().Get("/conv", [&](const httplib::Request&, httplib::Response& res) {
    // The key is made of the kind, the id and the version. Without this wait the first download
    // could end early, and the second call would be answered from the disk without testing the
    // merge.
    EXPECT_TRUE(eventually([&] { return downloads_.joined("raw:conv:2") == 1; }));
    res.set_content(body, "application/octet-stream");
  });
  const SharedBinaryDownloadOptions options{.integrity = digest_of(body), .version = "2",
                                            .progress_event_id = "p1", .cancellation_id = std::nullopt};
  const std::string address = url("/conv");
  BinaryOutcome first, second;
  std::thread a([&] { first = download_shared_binary(app_, BinarySource::Raw, "conv", address, "bin/conv", options, env_); });
  ASSERT_TRUE(eventually([&] { return server_.hits() == 1; }));
  std::thread b([&] { second = download_shared_binary(app_, BinarySource::Raw, "conv", address, "bin/conv", options, env_); });
  // Both threads must have ended before `first` and `second` are read, since they write them
  // without a lock.
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*first, bin_ + "/conv/2/bin/conv");
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(server_.hits(), 1);
  EXPECT_EQ(read_file(*first), body);
  EXPECT_EQ(mode_of(*first), 0755u);
  // The program is the sole entry, so the temporary part file is gone after the install.
  EXPECT_EQ(names_in(bin_ + "/conv/2/bin"), (std::vector<std::string>{"conv"}));
  EXPECT_GE(count_events(R"(binary-download-progress {"progressEventId":"p1")"), 2u);
  // Stage events belong to archives; a raw download has nothing to unpack.
  EXPECT_EQ(count_events("binary-download-stage"), 0u);
  // Present now: answered from the disk.
  auto third = download_shared_binary(app_, BinarySource::Raw, "conv", "not a url", "bin/conv", options, env_);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, *first);
  EXPECT_EQ(server_.hits(), 1);
}

// The archive wraps everything in one top folder, "conv-2", while the executable is requested as
// "bin/conv". The install must drop that folder: "conv-2/bin/conv" ends up as "conv/2/bin/conv".
TEST_F(Binaries, SharedArchiveInstallsAndSendsOneStage) {
  const std::string archive = testing::gzip_bytes(testing::make_tar(
      {{.name = "conv-2/bin/conv", .data = "program", .mode = 0644}, {.name = "conv-2/README", .data = "r"}}));
  serve("/conv.tar.gz", archive);
  // Puts a file into the folder of the same version, to show that the install replaces the folder
  // as a whole and does not unpack over it.
  write_file(bin_ + "/conv/2/old", "old version");
  const SharedBinaryDownloadOptions options{.integrity = digest_of(archive), .version = "2",
                                            .progress_event_id = "p1", .cancellation_id = std::nullopt};
  auto r = download_shared_binary(app_, BinarySource::Archive, "conv", url("/conv.tar.gz"), "bin/conv", options, env_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, bin_ + "/conv/2/bin/conv");
  EXPECT_EQ(read_file(*r), "program");
  // The archive stores the program with mode 0644; the install makes it executable.
  EXPECT_EQ(mode_of(*r), 0755u);
  EXPECT_EQ(names_in(bin_ + "/conv/2"), (std::vector<std::string>{"README", "bin"}));
  // Neither a staging folder nor a backup of the replaced version remains beside "2".
  EXPECT_EQ(names_in(bin_ + "/conv"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(count_events(R"(binary-download-stage {"progressEventId":"p1","stage":"installing"})"), 1u);
  // The stage event comes last, after any progress events, because installing begins when the
  // download is complete.
  EXPECT_EQ(events().back(), R"(binary-download-stage {"progressEventId":"p1","stage":"installing"})");
}

// Every case has a second reason to end differently: "conv" is already in the store and "a/b" is
// not a valid id. Getting the integrity error in all eight combinations shows that this rule comes
// before both the id check and the store lookup.
TEST_F(Binaries, SharedDownloadsRequireIntegrityBeforeAnythingElse) {
  write_file(bin_ + "/conv/latest/conv", "present");
  // A text of blanks only counts as no digest at all.
  for (const std::optional<std::string>& integrity : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    for (const std::string id : {"conv", "a/b"}) {
      SharedBinaryDownloadOptions options;
      options.integrity = integrity;
      for (BinarySource source : {BinarySource::Raw, BinarySource::Archive}) {
        auto r = download_shared_binary(app_, source, id, "https://bin.test/x", "conv", options, env_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Integrity is required for remote shared binary downloads");
      }
    }
  }
  EXPECT_EQ(server_.hits(), 0);
}

// The archive is valid and its digest matches, so the failure comes only after unpacking. The old
// folder must not have been replaced by then, and the staging folder must be gone.
TEST_F(Binaries, ArchiveWithoutTheExecutableKeepsTheOldVersion) {
  const std::string archive = testing::xz_bytes(testing::make_tar({{.name = "top/other", .data = "o"}}));
  serve("/t.tar.xz", archive);
  write_file(bin_ + "/conv/latest/old", "old");
  SharedBinaryDownloadOptions options;
  options.integrity = digest_of(archive);
  auto r = download_shared_binary(app_, BinarySource::Archive, "conv", url("/t.tar.xz"), "x", options, env_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Expected binary 'x' not found after extraction");
  EXPECT_EQ(read_file(bin_ + "/conv/latest/old"), "old");
  EXPECT_EQ(names_in(bin_ + "/conv"), (std::vector<std::string>{"latest"}));
}

TEST_F(Binaries, UrlRefusalsOnlyWhenADownloadStartsAndUnknownFormatsKeepTheOldVersion) {
  SharedBinaryDownloadOptions options;
  options.integrity = digest_of("archive");
  EXPECT_EQ(download_shared_binary(app_, BinarySource::Raw, "conv", "ftp://bin.test/conv", "conv", options, env_)
                .error()
                .message,
            "Only http and https URLs are allowed");
  write_file(bin_ + "/conv/latest/conv", "present");
  // The same refused address succeeds once the program is in the store, because no download
  // starts.
  EXPECT_TRUE(download_shared_binary(app_, BinarySource::Raw, "conv", "ftp://bin.test/conv", "conv", options, env_));

  serve("/conv.tar.bz2", "archive");
  const std::string address = url("/conv.tar.bz2");
  // Asks for "other", which the store lacks. Asking for "conv" would be answered from the disk and
  // never reach the format check.
  auto r = download_shared_binary(app_, BinarySource::Archive, "conv", address, "other", options, env_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Unsupported archive format for URL: " + address);
  EXPECT_EQ(read_file(bin_ + "/conv/latest/conv"), "present");
  auto names = names_in(bin_ + "/conv");
  // The two names are the staging folder and "latest". The staging name is expected first because
  // '.' sorts before 'l'.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with(".latest.staging.")) << names[0];
  // The unknown format is reported after the body was fetched and its digest accepted, and the
  // fetched file then stays in the staging folder.
  EXPECT_EQ(read_file(bin_ + "/conv/" + names[0] + "/download_archive"), "archive");
}

// The exception is thrown inside the running task while a second caller waits for it. Both callers
// must get its text as an ordinary error, and neither may hang.
TEST_F(Binaries, ATaskThatThrowsAnswersEveryWaiter) {
  env_.build_client = [this]() -> Result<HttpClientHandle> {
    // Archives use the prefix "extract" in the key, and a request without a version uses "latest".
    // Waiting for the join ensures that there is a waiter when the task throws.
    EXPECT_TRUE(eventually([&] { return downloads_.joined("extract:conv:latest") == 1; }));
    throw std::runtime_error("client exploded");
  };
  SharedBinaryDownloadOptions options;
  options.integrity = digest_of("x");
  const std::string address = url("/conv.zip");
  BinaryOutcome first, second;
  std::thread a([&] { first = download_shared_binary(app_, BinarySource::Archive, "conv", address, "c", options, env_); });
  // No request ever reaches the server here, so the folder created for the id serves as the sign
  // that the first download is under way.
  ASSERT_TRUE(eventually([&] { return exists(bin_ + "/conv"); }));
  std::thread b([&] { second = download_shared_binary(app_, BinarySource::Archive, "conv", address, "c", options, env_); });
  a.join();
  b.join();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error().message, "client exploded");
  EXPECT_EQ(second.error().message, "client exploded");
  EXPECT_EQ(downloads_.joined("extract:conv:latest"), 0u);
  // The key is free again: the next request starts its own download.
  env_.build_client = []() -> Result<HttpClientHandle> { return fail("no client"); };
  // The new error text shows that a failed outcome is not kept for later requests with the same
  // key.
  EXPECT_EQ(download_shared_binary(app_, BinarySource::Archive, "conv", address, "c", options, env_).error().message,
            "no client");
}

TEST(SharedBinaryDownloadTable, ATaskWithoutAnOutcomeClosesTheChannel) {
  SharedBinaryDownloads downloads;
  // An int is not a std::exception, so there is no message to pass on and the caller gets a fixed
  // text instead.
  auto r = downloads.join_or_run("raw:x:latest", []() -> BinaryOutcome { throw 42; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Download channel closed");
  // The same key runs a new task, so the failed one left no entry behind.
  auto next = downloads.join_or_run("raw:x:latest", [] { return BinaryOutcome("/p"); });
  EXPECT_EQ(next, BinaryOutcome("/p"));
}

// Runs the queries on an empty store, then with two versions side by side, then removes versions.
// The first query reports false and yet creates the base folder, which the next line relies on.
TEST_F(Binaries, SharedStoreReadsAndRemoval) {
  EXPECT_EQ(shared_binary_exists(app_, "conv", "conv", std::nullopt), false);
  EXPECT_TRUE(exists(bin_));
  EXPECT_EQ(get_shared_binary_path(app_, "conv", "conv", std::nullopt), std::optional<std::string>());
  write_file(bin_ + "/conv/latest/sub/conv", "x");
  write_file(bin_ + "/conv/1/conv", "x");
  EXPECT_EQ(shared_binary_exists(app_, "conv", "sub/conv", "latest"), true);
  // Blanks around the executable path are trimmed, and a missing version means "latest".
  EXPECT_EQ(get_shared_binary_path(app_, "conv", " sub/conv ", std::nullopt),
            std::optional<std::string>(bin_ + "/conv/latest/sub/conv"));
  // A blank version is an error and does not fall back to "latest".
  EXPECT_EQ(shared_binary_exists(app_, "conv", "conv", " ").error().message, "binary version cannot be empty");
  // Both the id and the version are invalid here; the message shows that the id is checked first.
  EXPECT_EQ(shared_binary_exists(app_, "..", "conv", "..").error().message,
            "Invalid binary id: must be a single safe path component");
  EXPECT_EQ(shared_binary_exists(app_, "conv", "../conv", std::nullopt).error().message,
            "Invalid binary executable path: must be a safe relative path");
  // Without a version only "latest" is removed, so version "1" stays.
  ASSERT_TRUE(remove_shared_binary(app_, "conv", std::nullopt, env_.timing));
  EXPECT_EQ(names_in(bin_ + "/conv"), (std::vector<std::string>{"1"}));
  // Removing a version that is not there counts as success.
  ASSERT_TRUE(remove_shared_binary(app_, "conv", "7", env_.timing));
  ASSERT_TRUE(shared_binaries_base_dir(app_));
  EXPECT_EQ(*shared_binaries_base_dir(app_), bin_);
}

// The id of a child that has ended and been reaped: no process has it.
std::string ended_pid() {
  const pid_t child = ::fork();
  // Uses _exit so that the child does not run the exit handlers or flush the stdio buffers it
  // inherited from the test process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return std::to_string(child);
}

// Work files left in a store by a killed download of another process, and names that only look
// alike or belong to running processes.
struct Leftovers {
  std::vector<std::string> gone;  // relative to the store
  std::vector<std::string> kept;

  // Writes every path below the store `store` for binary `id` and returns the two lists for a
  // later `expect`. Three process ids are used: one that has ended, the parent as another running
  // process, and this process.
  static Leftovers make(const std::string& store, const std::string& id) {
    const std::string dead = ended_pid();
    const std::string running = std::to_string(::getppid());
    const std::string ours = std::to_string(::getpid());
    Leftovers l;
    // In a staging name the process id is the part before the last number; in a part file name it
    // stands before the last number and ".part". All four carry the ended id in that place, at
    // different depths and for two versions.
    l.gone = {id + "/.2.staging.1700000000000." + dead + ".1/contents/bin/" + id,
              id + "/.latest.staging.1700000000000." + dead + ".4/download_archive",
              id + "/latest/." + id + "." + dead + ".0.part",
              id + "/latest/bin/." + id + "." + dead + ".7.part"};
    // The first three belong to running processes. The others carry no ended id in a well-formed
    // work name: one lacks the leading dot, two have "x" where a number belongs, one is a backup
    // folder, and the last is an installed program.
    l.kept = {id + "/.2.staging.1700000000000." + running + ".2/download_archive",
              id + "/.2.staging.1700000000000." + ours + ".3/download_archive",
              id + "/latest/." + id + "." + running + ".5.part",
              id + "/latest/" + id + "." + dead + ".6.part",
              id + "/latest/." + id + ".x." + dead + ".part",
              id + "/.2.staging.x." + dead + ".1/file",
              id + "/.2.backup.1700000000000/file",
              id + "/latest/bin/" + id};
    for (const auto* list : {&l.gone, &l.kept}) {
      for (const std::string& path : *list) write_file(store + "/" + path, "left");
    }
    return l;
  }

  void expect(const std::string& store) const {
    // The work item itself is gone: the staging folder, or the part file.
    for (const std::string& path : gone) {
      const size_t staging = path.find(".staging.");
      // A staging path is cut at the first slash after ".staging.", so
      // "conv/.2.staging.<n>.<pid>.1/contents/bin/conv" is checked as
      // "conv/.2.staging.<n>.<pid>.1". This also catches a folder that was emptied but left in
      // place.
      const std::string item = staging == std::string::npos ? path : path.substr(0, path.find('/', staging));
      EXPECT_FALSE(exists(store + "/" + item)) << item;
    }
    for (const std::string& path : kept) EXPECT_EQ(read_file(store + "/" + path), "left") << path;
  }
};

TEST_F(Binaries, WorkFilesOfEndedProcessesGoAtTheNextDownload) {
  // Neither "conv" nor "other" is the binary downloaded below, so the sweep must cover the whole
  // store and not just the requested id.
  const Leftovers conv = Leftovers::make(bin_, "conv");
  const Leftovers other = Leftovers::make(bin_, "other");
  serve("/fresh", "program");
  SharedBinaryDownloadOptions options;
  options.integrity = digest_of("program");
  auto r = download_shared_binary(app_, BinarySource::Raw, "fresh", url("/fresh"), "fresh", options, env_);
  ASSERT_TRUE(r) << r.error().message;
  conv.expect(bin_);
  other.expect(bin_);
  // A request answered from the store downloads nothing and sweeps nothing.
  const Leftovers again = Leftovers::make(bin_, "again");
  ASSERT_TRUE(download_shared_binary(app_, BinarySource::Raw, "fresh", url("/fresh"), "fresh", options, env_));
  for (const std::string& path : again.gone) EXPECT_EQ(read_file(bin_ + "/" + path), "left") << path;
}

TEST_F(Binaries, WorkFilesOfEndedProcessesGoAtStartUp) {
  clean_binary_download_leftovers(app_);
  EXPECT_FALSE(exists(tmp_ / "app"));  // nothing is created
  const Leftovers shared = Leftovers::make(bin_, "conv");
  const Leftovers private_bin = Leftovers::make(tmp_ / "app/extensions/ext/bin", "tool");
  // A folder named ".temp" among the extensions is not swept as an extension's store, so even its
  // dead work files must survive.
  const Leftovers hidden = Leftovers::make(tmp_ / "app/extensions/.temp/bin", "tool");
  clean_binary_download_leftovers(app_);
  shared.expect(bin_);
  private_bin.expect(tmp_ / "app/extensions/ext/bin");
  for (const std::string& path : hidden.gone) EXPECT_EQ(read_file(tmp_ / "app/extensions/.temp/bin/" + path), "left");
}

// Adds the target used by the extension tests: binary "tool" of extension "ext". Its files lie
// directly in "bin/tool", with no version folder in between.
class ExtensionBinaries : public Binaries {
 protected:
  // The default caller is the target itself, which is the allowed case; tests pass another name or
  // nullopt to be refused.
  ExtensionBinaryRef ref(std::optional<std::string> caller = "ext") { return {std::move(caller), "ext", "tool"}; }
  std::string ext_bin_ = tmp_ / "app/extensions/ext/bin/tool";
};

TEST_F(ExtensionBinaries, CallerIsCheckedBeforeAnyFileAccess) {
  struct Case {
    std::optional<std::string> caller;
    std::string error;
  } cases[] = {{std::nullopt, "Access denied: missing caller extension identity"},
               {"other", "Access denied: caller extension does not match target extension"}};
  for (const Case& c : cases) {
    for (BinarySource source : {BinarySource::Raw, BinarySource::Archive}) {
      // The options are empty too, yet the access error is the one reported.
      EXPECT_EQ(download_extension_binary(app_, source, ref(c.caller), "https://bin.test/x", "x", {}, env_).error().message,
                c.error);
    }
    EXPECT_EQ(extension_binary_exists(app_, ref(c.caller), "x").error().message, c.error);
    EXPECT_EQ(get_extension_binary_path(app_, ref(c.caller), "x").error().message, c.error);
    EXPECT_EQ(remove_extension_binary(app_, ref(c.caller)).error().message, c.error);
  }
  // The queries would otherwise be able to create folders, so a missing application folder shows
  // that they stopped at the caller check.
  EXPECT_FALSE(exists(tmp_ / "app"));
}

TEST_F(ExtensionBinaries, RawDownloadLifecycle) {
  serve("/x.exe", "tool program");
  const std::string address = url("/x.exe");
  // A blank digest counts as missing, and missing digests are not allowed here.
  BinaryDownloadOptions strict{.integrity = " ", .allow_missing_integrity = false, .cancellation_id = std::nullopt};
  EXPECT_EQ(download_extension_binary(app_, BinarySource::Raw, ref(), address, "x.exe", strict, env_).error().message,
            "Integrity is required for remote extension binary downloads");
  // Covers a "." component, a parent step written with a backslash, an absolute path and a blank
  // text. The hit count below shows that all are refused before any request.
  for (const std::string bad : {"./x.exe", "..\\x.exe", "/x.exe", " "}) {
    auto r = download_extension_binary(app_, BinarySource::Raw, ref(), address, bad, {}, env_);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message.find("binary executable path") != std::string::npos) << r.error().message;
  }
  EXPECT_EQ(server_.hits(), 0);
  EXPECT_EQ(extension_binary_exists(app_, ref(), "tools/x.exe"), false);
  EXPECT_EQ(get_extension_binary_path(app_, ref(), "tools/x.exe"), std::optional<std::string>());
  // Removing a binary that was never installed succeeds.
  EXPECT_TRUE(remove_extension_binary(app_, ref()));

  // With missing integrity allowed, an HTTPS download goes through without a digest, and the
  // blanks around the path are trimmed.
  auto r = download_extension_binary(app_, BinarySource::Raw, ref(), address, " tools/x.exe ",
                                     {.integrity = std::nullopt, .allow_missing_integrity = true, .cancellation_id = std::nullopt}, env_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, ext_bin_ + "/tools/x.exe");
  EXPECT_EQ(read_file(*r), "tool program");
  EXPECT_EQ(mode_of(*r), 0755u);
  EXPECT_EQ(extension_binary_exists(app_, ref(), "tools/x.exe"), true);
  EXPECT_EQ(get_extension_binary_path(app_, ref(), "tools/x.exe"), std::optional<std::string>(*r));
  // Downloads for an extension send no progress or stage events.
  EXPECT_TRUE(events().empty());
  ASSERT_TRUE(remove_extension_binary(app_, ref()));
  EXPECT_FALSE(exists(ext_bin_));
  // Removal takes the folder of the one binary and leaves the "bin" folder that holds it.
  EXPECT_TRUE(exists(tmp_ / "app/extensions/ext/bin"));
}

// "tool" is also the binary being downloaded, so its kept files show that a raw install adds its
// one file and leaves the rest of the folder alone.
TEST_F(ExtensionBinaries, WorkFilesOfEndedProcessesGoAtTheNextDownload) {
  const std::string bin = tmp_ / "app/extensions/ext/bin";
  const Leftovers tool = Leftovers::make(bin, "tool");
  const Leftovers other = Leftovers::make(bin, "other");
  serve("/x.exe", "tool program");
  auto r = download_extension_binary(app_, BinarySource::Raw, ref(), url("/x.exe"), "x.exe",
                                     {.integrity = digest_of("tool program"), .allow_missing_integrity = std::nullopt,
                                      .cancellation_id = std::nullopt},
                                     env_);
  ASSERT_TRUE(r) << r.error().message;
  tool.expect(bin);
  other.expect(bin);
}

TEST_F(ExtensionBinaries, PlainHttpNeedsADigest) {
  // The message identifies the rule for plain HTTP; a connection attempt would end in a different
  // error.
  auto r = download_extension_binary(app_, BinarySource::Raw, ref(), "http://bin.test:1/x.exe", "x.exe", {}, env_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Access denied: integrity digest required for non-HTTPS download");
  EXPECT_FALSE(exists(ext_bin_ + "/x.exe"));
}

TEST_F(ExtensionBinaries, ArchiveWithTopFolderReplacesTheBinaryFolder) {
  // Type '5' is a tar folder entry, so the top folder is listed explicitly here. The program's
  // mode 0600 must become 0755.
  const std::string archive = testing::xz_bytes(testing::make_tar(
      {{.name = "tool-1.2/", .type = '5'}, {.name = "tool-1.2/bin/x.exe", .data = "new", .mode = 0600}}));
  serve("/tool.txz", archive);
  write_file(ext_bin_ + "/stale", "old");
  BinaryDownloadOptions options{.integrity = digest_of(archive), .allow_missing_integrity = false, .cancellation_id = std::nullopt};
  auto r = download_extension_binary(app_, BinarySource::Archive, ref(), url("/tool.txz"), "bin/x.exe", options, env_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, ext_bin_ + "/bin/x.exe");
  EXPECT_EQ(read_file(*r), "new");
  EXPECT_EQ(mode_of(*r), 0755u);
  EXPECT_EQ(names_in(ext_bin_), (std::vector<std::string>{"bin"}));
  EXPECT_EQ(names_in(tmp_ / "app/extensions/ext/bin"), (std::vector<std::string>{"tool"}));
  // The archive does hold an "x.exe", but under "bin". The path must match exactly, and the failed
  // attempt must leave the installed program and no work folder.
  auto missing = download_extension_binary(app_, BinarySource::Archive, ref(), url("/tool.txz"), "x.exe", options, env_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Expected binary 'x.exe' not found after extraction");
  EXPECT_EQ(read_file(*r), "new");
  EXPECT_EQ(names_in(tmp_ / "app/extensions/ext/bin"), (std::vector<std::string>{"tool"}));
}

}  // namespace
}  // namespace nolvo::extensions
