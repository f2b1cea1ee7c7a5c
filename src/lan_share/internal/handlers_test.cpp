/*
 * Checks the listing replies by calling the handlers directly and comparing status, text and
 * parsed JSON. Folder and hub listings run on real temporary folders, while the test of equal
 * names swaps in an in-memory file system for a controlled set of names. Downloads and uploads are
 * not exercised here.
 */
#include "src/lan_share/internal/handlers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/fake_fs.hpp"
#include "platform/forwarding_fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::lan_share {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Keeps the reply's order, so comparing the result also checks the sorting. The body must be JSON:
// a plain-text refusal would make the parser throw.
json names(const HttpReply& r) {
  json out = json::array();
  const json body = json::parse(r.body);
  for (const auto& e : body["entries"]) out.push_back(e["name"]);
  return out;
}

// Builds a new tree for each test, with mixed-case names, a hidden file, an empty folder and a
// link to a folder, and shares its "Media" folder.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir / "Media/Music/Live/x.mp3", "xyz");
    stdfs::create_directory(dir / "Media/photos");
    testing::write_file(dir / "Media/b.txt", "bb");
    testing::write_file(dir / "Media/A.txt", "a");
    testing::write_file(dir / "Media/.hidden", "");
    stdfs::create_directory(dir / "Media/empty");
    stdfs::create_directory_symlink(dir / "Media/Music", dir / "Media/tunes");
    state.root = dir / "Media";
  }
  testing::TempDir dir;
  LanShareState state;
};

TEST_F(ListTest, RootListing) {
  HttpReply r = list_shared_directory(state, "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/json");
  // Compared as raw text, because the compact form and the key order are lost once the JSON is
  // parsed. The 40 characters end in the middle of "entries".
  EXPECT_EQ(r.body.substr(0, 40), R"({"canGoUp":false,"currentPath":"","entri)");
  json body = json::parse(r.body);
  EXPECT_EQ(body["shareName"], "Media");
  EXPECT_FALSE(body.contains("hubMode"));
  // Folders come first, ignoring case, so "Music" falls between "empty" and "photos". Among the
  // rest "." sorts before letters, and "tunes" is there because a link isn't followed.
  EXPECT_EQ(names(r), json({"empty", "Music", "photos", ".hidden", "A.txt", "b.txt", "tunes"}));
  for (const auto& e : body["entries"]) {
    EXPECT_FALSE(e.contains("fileId"));
    if (e["name"] == "tunes") {
      EXPECT_EQ(e, json({{"is_dir", false}, {"name", "tunes"}, {"size", 0}}));
    }
    if (e["name"] == "b.txt") {
      EXPECT_EQ(e, json({{"is_dir", false}, {"name", "b.txt"}, {"size", 2}}));
    }
    if (e["name"] == "Music") {
      EXPECT_EQ(e, json({{"is_dir", true}, {"name", "Music"}, {"size", 0}}));
    }
  }
}

TEST_F(ListTest, SubFolderAndQueryDecoding) {
  HttpReply r = list_shared_directory(state, "path=Music%2FLive");
  ASSERT_EQ(r.status, 200) << r.body;
  json body = json::parse(r.body);
  EXPECT_EQ(body["currentPath"], "Music/Live");
  EXPECT_EQ(body["canGoUp"], true);
  EXPECT_EQ(list_shared_directory(state, "other=1&path=empty").body,
            R"({"canGoUp":true,"currentPath":"empty","entries":[],"shareName":"Media"})");

  stdfs::create_directory(dir / "Media/50%");
  stdfs::create_directory(dir / "Media/a%zz");
  stdfs::create_directory(dir / "Media/a b");
  // A "%" without two hex digits after it stays as it is, so these two names arrive unchanged,
  // while "+" turns into a space.
  EXPECT_EQ(json::parse(list_shared_directory(state, "path=50%").body)["currentPath"], "50%");
  EXPECT_EQ(json::parse(list_shared_directory(state, "path=a%zz").body)["currentPath"], "a%zz");
  EXPECT_EQ(json::parse(list_shared_directory(state, "path=a+b").body)["currentPath"], "a b");
}

TEST_F(ListTest, Refusals) {
  // "%FF" decodes to a single byte that isn't valid UTF-8, and it is refused before the query of
  // two paths ever reaches the file system.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"path=..", 403, "Invalid path"},
      {"path=missing", 404, "Invalid path"},
      {"path=A.txt", 400, "Not a directory"},
      {"path=%FF", 400, "Invalid path"},
      {"path=a&path=b", 400, "Failed to deserialize query string: duplicate field `path`"},
  };
  for (const auto& [query, status, text] : cases) {
    HttpReply r = list_shared_directory(state, query);
    EXPECT_EQ(r.status, status) << query;
    EXPECT_EQ(r.body, text) << query;
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
  }
  // With a file as the root, an empty query resolves to the root itself, which fails the folder
  // test.
  LanShareState file_share{dir / "Media/A.txt", std::nullopt};
  EXPECT_EQ(list_shared_directory(file_share, "").body, "Not a directory");
}

// Keeps the fake's items and takes every existing path as canonical already.
class CanonicalFake : public platform::ForwardingFileSystem {
 public:
  explicit CanonicalFake(platform::FileSystem& inner) : ForwardingFileSystem(inner) {}
  platform::SysResult<std::string> canonical_path(std::string_view path) override {
    // Looking up the item first makes a missing path fail with the inner file system's error, as
    // resolving it would.
    auto m = metadata(path, platform::Follow::kNo);
    if (!m) return std::unexpected(m.error());
    return std::string(path);
  }
};

TEST(ListOrder, NamesEqualButForCaseKeepTheReadOrder) {
  platform::FakeFileSystem fake;
  fake.add_file("/s/a", "1");
  fake.add_file("/s/B", "1");
  fake.add_file("/s/A", "1");
  fake.add_dir("/s/z");
  fake.add_file("/s/b", "1");
  CanonicalFake fs(fake);
  platform::ScopedFileSystem scoped(fs);
  // Lower-cased, the four files share two keys. Within each key the order of adding must hold, "a"
  // before "A" and "B" before "b", which an unstable sort could swap.
  EXPECT_EQ(names(list_shared_directory({"/s", std::nullopt}, "")), json({"z", "a", "A", "B", "b"}));
}

TEST(HubListing, SortedWithIdsAndGoneFilesLeftOut) {
  testing::TempDir dir;
  testing::write_file(dir / "b.mp4", "bbbb");
  testing::write_file(dir / "A.mp3", "a");
  testing::write_file(dir / "c.jpg", "cc");
  // Ids follow this order, not the sorted one: "b.mp4" is 0, "A.mp3" is 1 and "c.jpg" is 2.
  LanShareState hub{dir.path(), std::vector<std::string>{dir / "b.mp4", dir / "A.mp3", dir / "c.jpg"}};

  HttpReply r = list_shared_directory(hub, "path=");
  ASSERT_EQ(r.status, 200) << r.body;
  json body = json::parse(r.body);
  EXPECT_EQ(body["hubMode"], true);
  EXPECT_EQ(body["currentPath"], "");
  EXPECT_EQ(body["canGoUp"], false);
  EXPECT_EQ(body["entries"][0], json({{"fileId", "1"}, {"is_dir", false}, {"name", "A.mp3"}, {"size", 1}}));
  EXPECT_EQ(names(r), json({"A.mp3", "b.mp4", "c.jpg"}));
  EXPECT_EQ(body["entries"][1]["fileId"], "0");

  stdfs::remove(dir / "b.mp4");
  body = json::parse(list_hub_files(hub, "").body);
  ASSERT_EQ(body["entries"].size(), 2u);
  // "c.jpg" has moved up to second place in the listing but keeps id 2, so a link made from an
  // earlier listing still leads to the same file.
  EXPECT_EQ(body["entries"][1]["fileId"], "2");

  HttpReply sub = list_shared_directory(hub, "path=sub");
  EXPECT_EQ(sub.status, 400);
  EXPECT_EQ(sub.body, "Invalid path");
}

}  // namespace
}  // namespace nolvo::lan_share
