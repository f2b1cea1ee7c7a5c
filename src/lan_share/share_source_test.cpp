// Share sources and the route tables they lead to, served on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/runtime.hpp"
#include "src/http_server/server.hpp"
#include "src/lan_share/internal/routes.hpp"
#include "testing/beast_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::lan_share {
namespace {

namespace stdfs = std::filesystem;
using testing::BeastClient;

// Each test may serve several shares in turn: serve goes through build_share, so a case covers
// both the choice of the source and the route table that comes out of it.
class ShareSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir / "media/clip.mp4", "clip");
    testing::write_file(dir / "media/song.mp3", "song");
    stdfs::create_directory(dir / "media/folder");
  }

  // Serves what build_share builds; nothing on a refusal.
  std::optional<std::string> serve(const std::string& path, std::string_view mode,
                                   std::optional<std::vector<std::string>> hub = std::nullopt) {
    auto built = build_share(path, mode, hub);
    // A refusal returns before the reset, so the server of the previous share stays up.
    if (!built) return built.error().message;
    server.reset();
    auto started = http_server::Server::start(rt, "127.0.0.1", 0, built->router);
    EXPECT_TRUE(started);
    server = std::move(*started);
    // No value means that the share is being served, which is why the tests compare with
    // std::nullopt.
    return std::nullopt;
  }

  testing::TempDir dir;
  runtime::Runtime rt{{.worker_threads = 2}};
  std::unique_ptr<http_server::Server> server;
};

TEST_F(ShareSourceTest, EachSourceGetsItsTable) {
  // "stream" with a file: the file at "/", no listing.
  ASSERT_EQ(serve(dir / "media/clip.mp4", "stream"), std::nullopt);
  {
    // The block ends the client and its connection before the next serve call replaces the server.
    BeastClient c(server->port());
    auto r = c.get("/");
    EXPECT_EQ(r.body, "clip");
    EXPECT_EQ(r.header("Content-Type"), "video/mp4");
    EXPECT_EQ(c.get("/api/list").status, 404u);
    EXPECT_EQ(c.get("/app-icon.png").status, 404u);
  }
  // "stream" with a folder: the media page, the icon, no upload.
  ASSERT_EQ(serve(dir / "media", "stream"), std::nullopt);
  {
    BeastClient c(server->port());
    auto r = c.get("/");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    // The page title tells the two folder tables apart: "Media Hub" here, "Shared Directory" for
    // "ftp".
    EXPECT_NE(r.body.find("<title>Nolvo File Manager — Media Hub</title>"), std::string::npos);
    // The client gives an empty string for a header that is absent.
    EXPECT_EQ(r.header("Cache-Control"), "");
    r = c.get("/app-icon.png");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    // 86400 seconds is one day.
    EXPECT_EQ(r.header("Cache-Control"), "public, max-age=86400");
    // These eight bytes are the signature that starts every PNG file.
    EXPECT_EQ(r.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Upload gives 404 because this table has no such path at all, while DELETE on the listing
    // gives 405 because that path exists for another method.
    c.send("POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(c.read().status, 404u);
    c.send_get("/api/list", {}, "DELETE");
    EXPECT_EQ(c.read().status, 405u);
  }
  // "ftp" with a file still builds the folder-share table.
  ASSERT_EQ(serve(dir / "media/clip.mp4", "ftp"), std::nullopt);
  {
    BeastClient c(server->port());
    auto r = c.get("/");
    EXPECT_NE(r.body.find("<title>Nolvo File Manager — Shared Directory</title>"), std::string::npos);
    // The table is built although the root is a file; only the listing finds out, at request time.
    r = c.get("/api/list");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, "Not a directory");
  }
  // Mode names are case-sensitive.
  EXPECT_EQ(serve(dir / "media", "FTP"), "Unknown share mode: FTP");
  EXPECT_EQ(serve(dir / "missing", "ftp"), "Path does not exist");
}

TEST_F(ShareSourceTest, HubPathsAreCheckedInOrder) {
  const std::string clip = dir / "media/clip.mp4", song = dir / "media/song.mp3";
  // The repeated clip is dropped and the first occurrence keeps its place, leaving two canonical
  // paths.
  auto files = validate_hub_paths({clip, clip, song});
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{stdfs::canonical(clip), stdfs::canonical(song)}));
  // The count is taken after repeats are dropped: two equal paths are one file.
  EXPECT_EQ(validate_hub_paths({clip, clip}).error().message, "Select at least two files for multi-file share");
  EXPECT_EQ(validate_hub_paths({clip, dir / "media/folder"}).error().message, "Multi-file share requires files only");
  // A device exists and is no folder, so the rule must ask for a regular file rather than merely
  // exclude folders.
  auto device = validate_hub_paths({clip, "/dev/zero"});
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, "Multi-file share requires files only");
  // The "./" stays in the message: it quotes the path as given, not a normalized one.
  const std::string missing = dir / "media/./gone.mp4";
  // The folder would fail too, but the missing path comes first and decides the error.
  EXPECT_EQ(validate_hub_paths({clip, missing, dir / "media/folder"}).error().message,
            "Path does not exist: " + missing);

  // The mode is checked before the unused empty path could raise an error.
  EXPECT_EQ(serve("", "ftp", std::vector<std::string>{clip, song}), "Multi-file share requires stream mode");
  // One entry is no hub: "path" is shared.
  ASSERT_EQ(serve(clip, "stream", std::vector<std::string>{song}), std::nullopt);
  EXPECT_EQ(BeastClient(server->port()).get("/").body, "clip");
  // With two hub entries the path is not looked at, so it need not exist.
  ASSERT_EQ(serve("ignored", "stream", std::vector<std::string>{song, clip}), std::nullopt);
  BeastClient c(server->port());
  // Indexes follow the order of the request: song was given first and is entry 0.
  EXPECT_EQ(c.get("/files/0").body, "song");
  EXPECT_NE(c.get("/api/list").body.find("\"hubMode\":true"), std::string::npos);
}

}  // namespace
}  // namespace nolvo::lan_share
