#include "src/background_media/background_media.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/faulty_fs.hpp"
#include "platform/http.hpp"
#include "runtime/runtime.hpp"
#include "src/extensions/http.hpp"
#include "testing/local_http_server.hpp"
#include "testing/loopback_address_policy.hpp"
#include "testing/raw_http_server.hpp"
#include "testing/table_resolver.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::background_media {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

template <class T>
T run(runtime::Task<T> task) {
  return runtime::runtime().block_on(std::move(task));
}

// The answer as one text, so a failed comparison shows it.
std::string shown(const Result<std::string>& r) { return r ? "ok: " + *r : "error: " + r.error().message; }

// The names in a folder, hidden ones included.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(BackgroundMediaCopy, TakesTheNextFreeNameAndSkipsWhatIsNoFile) {
  TempDir dir;
  write_file(dir / "src/a.jpg", "new");
  write_file(dir / "src/b.png", "bee");
  write_file(dir / "dest/a.jpg", "old");
  write_file(dir / "dest/a (1).jpg", "older");
  ::mkdir((dir / "src/folder.jpg").c_str(), 0755);
  ASSERT_EQ(::mkfifo((dir / "src/pipe.jpg").c_str(), 0644), 0);

  auto copies = run(copy_files_to_backgrounds(
      {dir / "src/a.jpg", dir / "src/missing.jpg", dir / "src/folder.jpg", dir / "src/pipe.jpg", dir / "src/b.png"},
      dir / "dest"));
  ASSERT_TRUE(copies) << copies.error().message;
  EXPECT_EQ(*copies, (std::vector<std::string>{dir / "dest/a (2).jpg", dir / "dest/b.png"}));
  EXPECT_FALSE(exists(dir / "dest/pipe.jpg"));
  EXPECT_EQ(read_file(dir / "dest/a (2).jpg"), "new");
  EXPECT_EQ(read_file(dir / "dest/a.jpg"), "old");
  EXPECT_EQ(read_file(dir / "dest/b.png"), "bee");

  auto none = run(copy_files_to_backgrounds({dir / "src/missing.jpg"}, dir / "made/on/demand"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "made/on/demand"));
}

TEST(BackgroundMediaCopy, Refusals) {
  TempDir dir;
  write_file(dir / "file", "x");
  write_file(dir / "src/empty.jpg", "");
  write_file(dir / "src/first.jpg", "1");
  write_file(dir / "src/bad\xff.jpg", "2");

  auto not_dir = run(copy_files_to_backgrounds({dir / "src/first.jpg"}, dir / "file"));
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message, "Destination is not a directory");

  auto under_file = run(copy_files_to_backgrounds({dir / "src/first.jpg"}, dir / "file/sub"));
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().message.starts_with("Failed to create directory: ")) << under_file.error().message;

  // The empty copy is made, never readable, and stays, as do the copies before it.
  auto empty = run(copy_files_to_backgrounds({dir / "src/first.jpg", dir / "src/empty.jpg"}, dir / "dest"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "File not readable after retries: " + (dir / "dest/empty.jpg"));
  EXPECT_EQ(names_in(dir / "dest"), (std::set<std::string>{"empty.jpg", "first.jpg"}));

  auto bad_name = run(copy_files_to_backgrounds({dir / "src/bad\xff.jpg"}, dir / "other"));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().message, "Invalid source path");
}

TEST(BackgroundMediaCopy, ClashesAndFailuresOfTheCopy) {
  TempDir dir;
  write_file(dir / "src/a.jpg", "new");
  ::mkdir((dir / "dest").c_str(), 0755);
  platform::FaultyFileSystem faulty(platform::real_fs());
  platform::ScopedFileSystem scoped(faulty);

  // A name taken between the search and the exclusive create is searched again.
  faulty.fail_call(platform::FsCall::kCreateNewFile, 1, platform::win32::kFileExists);
  auto copies = run(copy_files_to_backgrounds({dir / "src/a.jpg"}, dir / "dest"));
  ASSERT_TRUE(copies) << copies.error().message;
  EXPECT_EQ(*copies, std::vector<std::string>{dir / "dest/a.jpg"});
  EXPECT_EQ(faulty.calls(platform::FsCall::kCreateNewFile), 2u);

  // A failing copy removes its target, here "a (1).jpg".
  faulty.fail_call(platform::FsCall::kCopyFile, 2, platform::win32::kDiskFull);
  auto failed = run(copy_files_to_backgrounds({dir / "src/a.jpg"}, dir / "dest"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to copy: There is not enough space on the disk. (os error 112)");
  EXPECT_EQ(names_in(dir / "dest"), (std::set<std::string>{"a.jpg"}));
}

TEST(BackgroundMediaReadable, OnlyAFileWithABytes) {
  TempDir dir;
  write_file(dir / "one", "1");
  write_file(dir / "empty", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(is_file_readable(dir / "one"));
  EXPECT_FALSE(is_file_readable(dir / "empty"));
  EXPECT_FALSE(is_file_readable(dir / "fifo"));  // and does not hang
  EXPECT_FALSE(is_file_readable(dir.path()));
  EXPECT_FALSE(is_file_readable(dir / "none"));
}

// The server on 127.0.0.1 stands in for a public host named "public.test": the guarded client of
// these tests lets exactly that address through, and refuses every other internal one.
class BackgroundMediaDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver_.add("public.test", {{testing::kLoopbackIpv4}});
    resolver_.add("inside.test", {{Ipv4Address{0x7F000002}}});
    resolver_.add("mixed.test", {{testing::kLoopbackIpv4, Ipv4Address{0x7F000002}}});
    env_.client = [this] {
      platform::HttpSettings settings;
      extensions::guard_public_targets(extensions::ForTesting{}, settings, resolver_, policy_);
      return std::make_shared<const platform::HttpClient>(platform::HttpClient::ForTesting{}, std::move(settings), "");
    };
    auto& s = local_.server();
    s.Get("/img", [](const httplib::Request&, httplib::Response& res) { res.set_content("picture", "image/jpeg"); });
    s.Get("/other", [](const httplib::Request&, httplib::Response& res) { res.set_content("other", "image/jpeg"); });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    s.Get("/hop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/img")); });
    // Redirects inside: to the canary on 127.0.0.2, by address and by name.
    s.Get("/to-canary", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(canary_.url("/")); });
    s.Get("/to-inside", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://inside.test:" + std::to_string(canary_.port()) + "/");
    });
    s.Get("/two-hops", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/to-canary")); });
    s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(10, "image/jpeg", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write("abcd", 4);
        return offset == 0;
      });
    });
    // Someone else puts a file at the target while the body is on its way.
    s.Get("/raced", [this](const httplib::Request&, httplib::Response& res) {
      write_file(dir_ / "cache/raced.jpg", "theirs");
      res.set_content("ours", "image/jpeg");
    });
    local_.start();
  }

  std::string url(const std::string& path) const { return local_.url_for("public.test", path); }
  Result<std::string> cache(const std::string& path, const std::string& name) {
    return run(resolve_background_source_to_cache(url(path), dir_ / "cache", name, env_));
  }
  Result<std::string> cache_url(const std::string& url) {
    return run(resolve_background_source_to_cache(url, dir_ / "cache", "x.jpg", env_));
  }

  TempDir dir_;
  testing::LocalHttpServer local_;
  testing::RawHttpServer canary_{[](const testing::RawRequest&) {
    return testing::RawReply{testing::RawHttpServer::reply(200, "OK", "internal")};
  }, "127.0.0.2"};
  testing::TableResolver resolver_;
  testing::LoopbackAddressPolicy policy_;
  DownloadEnvironment env_;
};

TEST_F(BackgroundMediaDownload, StoresTheBodyAndReusesTheCachedFile) {
  EXPECT_EQ(shown(cache("/img", "a.jpg")), "ok: " + (dir_ / "cache/a.jpg"));
  EXPECT_EQ(read_file(dir_ / "cache/a.jpg"), "picture");
  EXPECT_EQ(local_.hits(), 1);
  // Same folder and name, another address: no request.
  EXPECT_EQ(shown(cache("/other", "a.jpg")), "ok: " + (dir_ / "cache/a.jpg"));
  EXPECT_EQ(local_.hits(), 1);
  EXPECT_EQ(shown(cache("/hop", "b.jpg")), "ok: " + (dir_ / "cache/b.jpg"));
  EXPECT_EQ(read_file(dir_ / "cache/b.jpg"), "picture");
  EXPECT_EQ(names_in(dir_ / "cache"), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(BackgroundMediaDownload, FailuresLeaveNoFile) {
  struct Case {
    std::string url;
    std::string error;  // the whole text, or its prefix when it ends in ": "
  };
  const std::string target = dir_ / "cache/x.jpg";
  const Case cases[] = {
      {"HTTP://127.0.0.1/img", "URL must be http or https"},
      {"ftp://127.0.0.1/img", "URL must be http or https"},
      {url("/missing"), "Download failed with status: 404"},
      {url("/short"), "Failed to read response: "},
      {url("/to-ftp"), "Failed to download: "},
      {"http://", "Failed to download: "},
      {url("/empty"), "File not readable after retries: " + target},
  };
  for (const Case& c : cases) {
    auto got = cache_url(c.url);
    ASSERT_FALSE(got) << c.url << " " << *got;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(got.error().message.starts_with(c.error) && got.error().message.size() > c.error.size())
          << c.url << " " << got.error().message;
    } else {
      EXPECT_EQ(got.error().message, c.error) << c.url;
    }
    // The scheme is refused before the folder is made; later failures leave it empty.
    if (exists(dir_ / "cache")) {
      EXPECT_TRUE(names_in(dir_ / "cache").empty()) << c.url;
    }
  }
}

TEST_F(BackgroundMediaDownload, AFailedWriteLeavesNoFile) {
  platform::FaultyFileSystem faulty(platform::real_fs());
  platform::ScopedFileSystem scoped(faulty);
  faulty.fail_call(platform::FsCall::kWrite, 1, platform::win32::kDiskFull);
  EXPECT_EQ(shown(cache("/img", "a.jpg")),
            "error: Failed to write file: There is not enough space on the disk. (os error 112)");
  EXPECT_TRUE(names_in(dir_ / "cache").empty());
}

TEST_F(BackgroundMediaDownload, ANameTakenMeanwhileIsKept) {
  EXPECT_EQ(shown(cache("/raced", "raced.jpg")), "ok: " + (dir_ / "cache/raced.jpg"));
  EXPECT_EQ(read_file(dir_ / "cache/raced.jpg"), "theirs");
  EXPECT_EQ(names_in(dir_ / "cache"), (std::set<std::string>{"raced.jpg"}));
}

TEST_F(BackgroundMediaDownload, DestinationPaths) {
  write_file(dir_ / "D/existing.jpg", "mine");
  EXPECT_EQ(shown(run(download_url_to_path(url("/img"), dir_ / "D/existing.jpg", env_))),
            "ok: " + (dir_ / "D/existing.jpg"));
  EXPECT_EQ(read_file(dir_ / "D/existing.jpg"), "mine");
  EXPECT_EQ(local_.hits(), 0);

  EXPECT_EQ(shown(run(download_url_to_path(url("/img"), dir_ / "D/sub/..", env_))), "ok: " + (dir_ / "D/sub/image.jpg"));
  EXPECT_EQ(read_file(dir_ / "D/sub/image.jpg"), "picture");
  EXPECT_EQ(shown(run(download_url_to_path(url("/img"), dir_ / "D/new/pic\xff.jpg", env_))),
            "ok: " + (dir_ / "D/new/image.jpg"));
  EXPECT_EQ(shown(run(download_url_to_path(url("/img"), "", env_))), "error: Invalid destination path");
  EXPECT_EQ(shown(run(download_url_to_path(url("/img"), "/", env_))), "error: Invalid destination path");
}

// Both commands refuse internal targets: written in the URL (before any request, under the real
// guard), behind a name, or at the end of a redirect, and write nothing.
TEST_F(BackgroundMediaDownload, InternalTargetsAreRefused) {
  const std::string blocked = "Access denied: target host is not allowed";
  struct Case {
    std::string url;
    std::string error;
    bool test_client;  // the guarded client of these tests; else the real one
  };
  const std::string canary_port = std::to_string(canary_.port());
  const Case cases[] = {
      {local_.url("/img"), blocked, false},
      {"http://localhost:" + std::to_string(local_.port()) + "/img", blocked, false},
      {"http://2130706433:" + std::to_string(local_.port()) + "/img", blocked, false},
      {"http://[::ffff:127.0.0.1]:" + std::to_string(local_.port()) + "/img", blocked, false},
      {canary_.url("/"), blocked, true},
      {"http://inside.test:" + canary_port + "/", "Failed to download: " + blocked, true},
      {"http://mixed.test:" + canary_port + "/", "Failed to download: " + blocked, true},
      {url("/to-canary"), "Failed to download: " + blocked, true},
      {url("/to-inside"), "Failed to download: " + blocked, true},
      {url("/two-hops"), "Failed to download: " + blocked, true},
  };
  for (const Case& c : cases) {
    const DownloadEnvironment env = c.test_client ? env_ : DownloadEnvironment{};
    EXPECT_EQ(shown(run(resolve_background_source_to_cache(c.url, dir_ / "cache", "x.jpg", env))), "error: " + c.error)
        << c.url;
    EXPECT_EQ(shown(run(download_url_to_path(c.url, dir_ / "dl/x.jpg", env))), "error: " + c.error) << c.url;
  }
  EXPECT_EQ(canary_.connections(), 0);
  EXPECT_EQ(local_.hits(), 4 * 2);  // the redirecting requests (two for the chain), by both commands
  EXPECT_TRUE(names_in(dir_ / "cache").empty());
  EXPECT_TRUE(names_in(dir_ / "dl").empty());
}

}  // namespace
}  // namespace nolvo::background_media
