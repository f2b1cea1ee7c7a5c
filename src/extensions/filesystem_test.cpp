// Extension and generic file commands, and the extension file download against an HTTPS peer
// on the loopback address.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/faulty_fs.hpp"
#include "src/extensions/filesystem.hpp"
#include "testing/local_http_server.hpp"
#include "testing/loopback_address_policy.hpp"
#include "testing/table_resolver.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace nolvo::extensions {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::string_view kTraversal = "Access denied: path traversal detected";

// Makes extensions/demo only. The storage folder is left out, so the import has to create it.
// `tmp` comes first because the other members are built from its path.
struct Extensions {
  testing::TempDir tmp;
  Result<std::string> app{tmp.path()};
  std::string demo = tmp / "extensions/demo";
  Extensions() { fs::create_directories(demo); }
};

TEST(ExtensionFiles, PathsExistInsideTheFolderOnly) {
  Extensions e;
  write_file(e.demo + "/a.txt", "a");
  fs::create_directories(e.tmp / "extensions/other");
  write_file(e.tmp / "extensions/other/x.txt", "x");

  // The path leads to another folder, yet the missing extension is noticed first and the answer is
  // plain false.
  EXPECT_EQ(extension_path_exists(e.app, "missing", "../demo/a.txt").value(), false);
  EXPECT_EQ(extension_paths_exist(e.app, "missing", {"a", "b"}).value(), (std::vector<bool>{false, false}));
  EXPECT_EQ(extension_path_exists(e.app, "demo", "a.txt").value(), true);
  EXPECT_EQ(extension_path_exists(e.app, "demo", e.demo + "/a.txt").value(), true) << "absolute, inside";
  // Outside but not existing gives false; the next case, outside and existing, gives the traversal
  // error.
  EXPECT_EQ(extension_path_exists(e.app, "demo", "../nothing").value(), false);
  EXPECT_EQ(extension_path_exists(e.app, "demo", "../other/x.txt").error().message, kTraversal);
  // In a list the traversal error turns into false and does not disturb its neighbours.
  EXPECT_EQ(extension_paths_exist(e.app, "demo", {"a.txt", "../other/x.txt", "b.txt"}).value(),
            (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(extension_paths_exist(e.app, "demo", {}).value().empty());
  EXPECT_EQ(extension_path_exists(e.app, "a/b", "x").error().message,
            "Invalid extension id: must be a single safe path component");

  EXPECT_EQ(read_extension_file(e.app, "demo", "a.txt").value(), "a");
  EXPECT_EQ(read_extension_file(e.app, "demo", "../other/x.txt").error().message, kTraversal);
  EXPECT_TRUE(read_extension_file(e.app, "demo", "none").error().message.starts_with(
      "Failed to canonicalize file path: "));
}

TEST(ExtensionFiles, ImportIntoStorage) {
  Extensions e;
  const std::string source = e.tmp / "source.json";
  write_file(source, "one");
  auto imported = import_extension_storage_file(e.app, "demo", source, "data/a.json");
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(*imported, (e.tmp / "extensions-storage/demo") + "/data/a.json");
  EXPECT_EQ(read_file(*imported), "one");
  write_file(source, "two");
  ASSERT_TRUE(import_extension_storage_file(e.app, "demo", source, "data/a.json"));
  EXPECT_EQ(read_file(*imported), "two") << "a second import replaces the first";

  // "./a.json" would land inside but is still refused, since only ordinary names pass. The drive
  // and backslash forms are refused on this platform too.
  for (const char* bad : {"../a.json", "./a.json", "C:\\a.json", "\\a.json", "/a.json", "a/../../b"}) {
    EXPECT_EQ(import_extension_storage_file(e.app, "demo", source, bad).error().message, "Invalid target path") << bad;
  }
  EXPECT_EQ(import_extension_storage_file(e.app, "demo", e.tmp.path(), "x").error().message,
            "Path is not a file: " + e.tmp.path());
  EXPECT_EQ(import_extension_storage_file(e.app, "demo", e.tmp / "none", "x").error().message,
            "File not found: " + (e.tmp / "none"));
  // The empty target passes the name test, so the error comes from placing the file, not from
  // "Invalid target path".
  EXPECT_TRUE(import_extension_storage_file(e.app, "demo", source, "").error().message.starts_with(
      "Failed to import file: "));

  // A link in the storage folder is replaced, never written through; a linked folder leading
  // out is refused.
  const std::string outside = e.tmp / "outside.txt";
  write_file(outside, "keep");
  const std::string storage = e.tmp / "extensions-storage/demo";
  // The link stands at the destination itself. If the import wrote through it, outside.txt would
  // change from "keep" to "two".
  ASSERT_EQ(::symlink(outside.c_str(), (storage + "/link.json").c_str()), 0);
  ASSERT_TRUE(import_extension_storage_file(e.app, "demo", source, "link.json"));
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(read_file(storage + "/link.json"), "two");
  EXPECT_FALSE(fs::is_symlink(storage + "/link.json"));
  ASSERT_EQ(::symlink(e.tmp.path().c_str(), (storage + "/up").c_str()), 0);
  // Both components are ordinary names, so the name test passes. The refusal comes from the
  // canonical folder, which is the temporary folder and not the storage folder.
  EXPECT_EQ(import_extension_storage_file(e.app, "demo", source, "up/outside.txt").error().message,
            "Invalid target path");
  EXPECT_EQ(read_file(outside), "keep");
}

TEST(GenericFiles, ReadWriteDelete) {
  testing::TempDir tmp;
  const std::string deep = tmp / "new/deep/file.bin";
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after "hi".
  ASSERT_TRUE(write_file_binary(deep, std::string("hi\0x", 4)));
  EXPECT_EQ(read_file_binary(deep).value(), std::string("hi\0x", 4));
  // Writing nothing still replaces the four bytes and leaves an empty file.
  ASSERT_TRUE(write_file_binary(deep, ""));
  EXPECT_EQ(read_file_binary(deep).value(), "");
  // The root has no parent, which is what the write tests before touching the disk.
  EXPECT_EQ(write_file_binary("/", "x").error().message, "Invalid target path");
  EXPECT_EQ(read_file_binary(tmp.path()).error().message, "Path is not a file: " + tmp.path());
  EXPECT_EQ(read_file_binary(tmp / "none").error().message, "File not found: " + (tmp / "none"));

  // Whole-file reads are bounded: a sparse file one byte over the bound is refused unread.
  const std::string huge = tmp / "huge";
  write_file(huge, "");
  // truncate sets the size to 268435457 without writing data, so the test needs hardly any disk
  // space.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxWholeFileBytes + 1)), 0);
  EXPECT_EQ(read_file_binary(huge).error().message, "Failed to read file: file is larger than 268435456 bytes");

  // A missing file is a success, while the folder in the next case is an error.
  EXPECT_TRUE(delete_file_binary(tmp / "none"));
  EXPECT_EQ(delete_file_binary(tmp / "new").error().message, "Path is not a file: " + (tmp / "new"));
  ASSERT_TRUE(delete_file_binary(deep));
  EXPECT_FALSE(fs::exists(deep));
}

TEST(GenericFiles, TextPreview) {
  testing::TempDir tmp;
  const std::string ten = tmp / "ten.txt";
  write_file(ten, "0123456789");
  struct Case {
    uint64_t max;
    std::string bytes;
    bool truncated;
  };
  // The file has ten bytes. Limit 4 leaves more to read, limit 10 ends exactly at the end and is
  // not truncated, and limit 0 is never reported as truncated. The last limit could not be
  // allocated, so it passes only if the buffer follows the file size.
  const Case cases[] = {{0, "", false}, {4, "0123", true}, {10, "0123456789", false}, {100, "0123456789", false},
                        {uint64_t{1} << 62, "0123456789", false}};
  for (const Case& c : cases) {
    auto preview = read_text_preview(ten, c.max);
    ASSERT_TRUE(preview) << c.max << ": " << preview.error().message;
    EXPECT_EQ(preview->bytes, c.bytes) << c.max;
    EXPECT_EQ(preview->truncated, c.truncated) << c.max;
  }
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An ordinary blocking open would wait here for a writer and hang the test.
  auto from_fifo = read_text_preview(fifo, uint64_t{1} << 62);
  ASSERT_TRUE(from_fifo) << from_fifo.error().message;
  EXPECT_EQ(from_fifo->bytes, "") << "no writer: the end at once";
  // The device never ends and has no useful size, so one read fills the stream bound of 1048576
  // bytes and stops there.
  auto zero = read_text_preview("/dev/zero", uint64_t{1} << 62);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->bytes.size(), kMaxStreamPreviewBytes);
  EXPECT_EQ(read_text_preview(tmp.path(), 4).error().message, "Path is not a file: " + tmp.path());
}

TEST(GenericFiles, PathWithinDirectory) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "data/sub");
  // The name starts with "data", so a plain text prefix test would wrongly place database/x inside
  // data.
  fs::create_directories(tmp / "database");
  write_file(tmp / "database/x", "x");
  ASSERT_EQ(::symlink((tmp / "database").c_str(), (tmp / "data/link").c_str()), 0);
  // A directory counts as lying within itself.
  EXPECT_TRUE(is_path_within_directory(tmp / "data", tmp / "data").value());
  // new.txt does not exist, so it is judged by its canonical parent plus its name.
  EXPECT_TRUE(is_path_within_directory(tmp / "data/new.txt", tmp / "data").value());
  EXPECT_TRUE(is_path_within_directory(tmp / "data/sub/../sub", tmp / "data").value());
  EXPECT_FALSE(is_path_within_directory(tmp / "database/x", tmp / "data").value());
  EXPECT_FALSE(is_path_within_directory(tmp / "data/link/x", tmp / "data").value()) << "through a link, out";
  EXPECT_FALSE(is_path_within_directory(tmp / "data/x", tmp / "none").value());
  // Here the parent is missing as well, which gives false instead of an error.
  EXPECT_FALSE(is_path_within_directory(tmp / "none/x", tmp / "data").value());
}

// This is 127.0.0.1.
constexpr IpAddress kLocal = Ipv4Address{0x7F000001};

class ExtensionFileDownload : public ::testing::Test {
 protected:
  ExtensionFileDownload() : server_(ca_.leaf({"files.test"})) {
    resolver_.add("files.test", {{kLocal}});
    retry_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    retry_.sleep = [this](std::chrono::milliseconds wait) { waits_.push_back(wait); };
    // Called at download time, after all members exist; the lambda refers to the fixture's
    // resolver, policy and CA.
    env_.build_client = [this] { return build_extension_http_client(ForTesting{}, resolver_, policy_, ca_.ca_pem()); };
    env_.retry = &retry_;
    server_.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("payload", "application/octet-stream");
    });
    server_.server().Get("/busy", [this](const httplib::Request&, httplib::Response& res) {
      ++busy_hits_;
      res.status = 503;
    });
    server_.server().Get("/plain", [this](const httplib::Request&, httplib::Response& res) {
      // Swaps the five letters of "https" for "http", so the redirect keeps host, port and path
      // and differs only in its scheme.
      res.set_redirect(server_.url_for("files.test", "/file").replace(0, 5, "http"), 302);
    });
    // Started after the handlers are registered, so no request can arrive before its route exists.
    server_.start();
    fs::create_directories(ext_);
  }

  Result<void> download(const std::string& file_path, const std::string& path,
                        std::optional<std::string> integrity = std::nullopt) {
    return download_extension_file(app_, "demo", file_path, server_.url_for("files.test", path), integrity, env_);
  }

  testing::TempDir tmp_;
  Result<std::string> app_{tmp_.path()};
  std::string ext_ = tmp_ / "extensions/demo";
  // Must stay before `server_`, whose certificate is issued from it in the constructor's
  // initialiser list.
  testing::TestCa ca_;
  testing::LocalHttpServer server_;
  testing::TableResolver resolver_;
  testing::LoopbackAddressPolicy policy_;
  RetryEnvironment retry_;
  std::vector<std::chrono::milliseconds> waits_;
  // Atomic because the handler that raises it does not run on the test's own thread.
  std::atomic<int> busy_hits_{0};
  FileDownloadEnvironment env_;
};

TEST_F(ExtensionFileDownload, WritesIntoNewFoldersInsideOnly) {
  auto done = download("sub/deeper/x.bin", "/file");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(ext_ + "/sub/deeper/x.bin"), "payload");

  EXPECT_EQ(download("../x.bin", "/file").error().message, "Access denied: target is outside extension directory");
  // Unlike the case before, the parent folder is missing here, so a check made only after creating
  // folders would leave extensions/new behind.
  EXPECT_EQ(download("../new/x.bin", "/file").error().message, "Access denied: target is outside extension directory");
  EXPECT_FALSE(fs::exists(tmp_ / "extensions/new")) << "nothing created before the test";
  EXPECT_FALSE(fs::exists(tmp_ / "extensions/x.bin"));

  EXPECT_EQ(download("hop.bin", "/plain").error().message,
            "Access denied: integrity digest required for non-HTTPS download")
      << "a plain-http hop without a digest";
  // Refused by the scheme of the address itself, so no request is sent; the case before starts on
  // https and is refused at the redirect.
  auto plain = download_extension_file(app_, "demo", "y.bin", "http://example.com/y", std::nullopt, env_);
  EXPECT_EQ(plain.error().message, "Access denied: integrity digest required for non-HTTPS download");
  // The fixture's policy would admit loopback, but the address test that comes before the client
  // is built refuses it.
  EXPECT_EQ(download_extension_file(app_, "demo", "y.bin", "https://127.0.0.1/y", std::nullopt, env_).error().message,
            "Access denied: target host is not allowed");
}

TEST_F(ExtensionFileDownload, RetriesThenGivesUp) {
  auto r = download("x.bin", "/busy");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "download file: HTTP 503 (Service Unavailable) (after 4 attempts)");
  // The first try and three retries, hence three waits between them.
  EXPECT_EQ(busy_hits_, 4);
  ASSERT_EQ(waits_.size(), 3u);
  // The base wait doubles from 500 ms and up to a quarter is added: 500 to 625, 1000 to 1250, 2000
  // to 2500. The exact value varies, so only the range is checked.
  const std::pair<int, int> ranges[] = {{500, 625}, {1000, 1250}, {2000, 2500}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(waits_[i].count(), ranges[i].first) << i;
    EXPECT_LE(waits_[i].count(), ranges[i].second) << i;
  }
  EXPECT_FALSE(fs::exists(ext_ + "/x.bin"));
}

TEST_F(ExtensionFileDownload, FailuresLeaveTheTargetUnchanged) {
  write_file(ext_ + "/x.bin", "old");
  // Well formed but not the digest of "payload", so the download succeeds and the failure comes
  // from the comparison.
  auto wrong = download("x.bin", "/file", "sha256:" + std::string(64, '0'));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message.starts_with("Integrity verification failed: expected sha256:0000")) << wrong.error().message;
  EXPECT_EQ(read_file(ext_ + "/x.bin"), "old");
  {
    // The fault is limited to this block, so the checks after it run with the real file system
    // back in place. The body arrives in full, and only writing it fails.
    platform::FaultyFileSystem faulty(platform::real_fs());
    faulty.fail_call(platform::FsCall::kWrite, 1, 112, 0);
    platform::ScopedFileSystem scoped(faulty);
    auto failed = download("x.bin", "/file");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Failed to write file: ")) << failed.error().message;
  }
  EXPECT_EQ(read_file(ext_ + "/x.bin"), "old");
  // x.bin is the one entry left, so the failed write has also removed its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(ext_), fs::directory_iterator()), 1) << "no temporary file stays";
  // The matching digest lets the same download through, showing that the earlier failures left the
  // target replaceable.
  ASSERT_TRUE(download("x.bin", "/file", "sha256:239f59ed55e737c77147cf55ad0c1b030b6d7ee748a7426952f9b852d5a935e5"));
  EXPECT_EQ(read_file(ext_ + "/x.bin"), "payload");
}

}  // namespace
}  // namespace nolvo::extensions
