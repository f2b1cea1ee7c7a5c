// The share pages in WebKitGTK under a virtual display: each page is loaded from a share on
// 127.0.0.1, its rule functions are called by script and the listing it shows is read back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/temp_dir.hpp"

namespace nolvo::lan_share {
namespace {

using nlohmann::json;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Waits (in the page) until the first listing has been shown.
constexpr std::string_view kWaitForListing = R"(
  for (let i = 0; i < 400 && document.getElementById("content").textContent.includes("Loading..."); i++) {
    await new Promise(r => setTimeout(r, 25));
  }
)";

// Runs the probe on `root` in `mode` with `script` under xvfb-run; the script's result.
json probe(const testing::TempDir& work, const std::string& root, const std::string& mode, std::string_view script) {
  testing::write_file(work / "script.js", std::string(kWaitForListing) + std::string(script));
  mkdir((work / "run").c_str(), 0700);
  const std::string out = work / "out.json", err = work / "err.txt";
  const std::string command = "cd " + quote(work.path()) + " && env HOME=" + quote(work.path()) +
                              " XDG_RUNTIME_DIR=" + quote(work / "run") + " XDG_CACHE_HOME=" + quote(work / "cache") +
                              " WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1" +
                              " timeout 60 xvfb-run -a " + quote(SHARE_PAGE_PROBE) + " " + quote(root) + " " +
                              quote(mode) + " " + quote(work / "script.js") + " >" + quote(out) + " 2>" + quote(err);
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::read_file(err);
  return json::parse(testing::read_file(out), nullptr, false);
}

TEST(SharePages, DirectoryPageShowsNamesAsTextAndFormatsSizes) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is not installed";
  testing::TempDir work, share;
  // A POSIX name cannot hold '/', so the closing tag is written with '\'.
  testing::write_file(share / "<b>x<\\b>", "12345");
  testing::write_file(share / "notes.txt", "");
  mkdir((share / "Music").c_str(), 0700);
  json r = probe(work, share.path(), "ftp", R"(
    return {
      title: document.title,
      sizes: [sharePage.formatSize(0), sharePage.formatSize(1536), sharePage.formatSize(500),
              sharePage.formatSize(1048576)],
      names: [...document.querySelectorAll(".entry .name")].map(n => n.textContent),
      bold: document.querySelectorAll("#content b").length,
      crumbs: sharePage.breadcrumb("Media", "Music/Live").map(c => c.label + ":" + c.path + ":" + c.current),
      list: sharePage.listAddress("Music/Live"),
    };)");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["title"], "Nolvo File Manager — Shared Directory");
  EXPECT_EQ(r["sizes"], json({"0 B", "1.5 KB", "500 B", "1.0 MB"}));
  EXPECT_EQ(r["names"], json({"Music", "<b>x<\\b>", "notes.txt"}));
  EXPECT_EQ(r["bold"], 0);
  EXPECT_EQ(r["crumbs"], json({"Media::false", "Music:Music:false", "Live:Music/Live:true"}));
  EXPECT_EQ(r["list"], "/api/list?path=Music%2FLive");
}

TEST(SharePages, MediaPageShowsOnlyMediaAndDecidesSwipes) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is not installed";
  testing::TempDir work, share;
  for (const char* name : {"a.mkv", "b.mp4", "c.txt"}) testing::write_file(share / name, "x");
  json r = probe(work, share.path(), "stream", R"(
    const swipe = (dx, width, index, count) => mediaPage.swipeDecision(dx, width, index, count);
    return {
      title: document.title,
      cards: [...document.querySelectorAll(".card .name")].map(n => n.textContent),
      sizes: [mediaPage.formatSize(0), mediaPage.formatSize(1536)],
      kinds: ["x.JPG", "y.mkv", ".mp4", "noext", "z.opus"].map(n => mediaPage.mediaKind(n)),
      hubPath: mediaPage.entryPath("", { name: "b.mp4", fileId: "2" }),
      spring: swipe(-40, 400, 0, 3),
      next: swipe(-60, 400, 0, 3),
      last: swipe(-60, 400, 2, 3),
      prev: swipe(60, 400, 1, 3),
      vertical: mediaPage.dragDirection(3, 9),
    };)");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["title"], "Nolvo File Manager — Media Hub");
  EXPECT_EQ(r["cards"], json({"b.mp4"}));
  EXPECT_EQ(r["sizes"], json({"0 B", "1.5 KB"}));
  EXPECT_EQ(r["kinds"], json({"image", nullptr, "video", nullptr, "audio"}));
  EXPECT_EQ(r["hubPath"], "2");
  EXPECT_EQ(r["spring"]["go"], 0);
  EXPECT_EQ(r["spring"]["slideOut"], 180);
  EXPECT_EQ(r["next"]["go"], 1);
  EXPECT_EQ(r["next"]["slideOut"], 170);
  EXPECT_EQ(r["last"]["go"], 0);
  EXPECT_EQ(r["prev"]["go"], -1);
  EXPECT_EQ(r["vertical"], "vertical");
}

}  // namespace
}  // namespace nolvo::lan_share
