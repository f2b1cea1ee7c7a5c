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

// Makes one shell word of the text, since the command goes through the shell: a quote inside ends
// the quoted part, adds an escaped quote and opens a new part, so it's becomes 'it'\''s'.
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
  // The wait goes in front of the script, in the same async body, so the script starts once the
  // listing is there. After 400 turns of 25 ms, about 10 s, it goes on regardless and the
  // expectations report what is missing.
  testing::write_file(work / "script.js", std::string(kWaitForListing) + std::string(script));
  mkdir((work / "run").c_str(), 0700);
  const std::string out = work / "out.json", err = work / "err.txt";
  // Home, runtime and cache directories lie in the work directory, which keeps WebKit's files
  // apart from the user's own. The timeout of 60 s lies above the probe's own 30 s, so a silent
  // page normally ends with the probe's exit code 2. With -a, xvfb-run picks a free display
  // number, so runs side by side do not collide.
  const std::string command = "cd " + quote(work.path()) + " && env HOME=" + quote(work.path()) +
                              " XDG_RUNTIME_DIR=" + quote(work / "run") + " XDG_CACHE_HOME=" + quote(work / "cache") +
                              " WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1" +
                              " timeout 60 xvfb-run -a " + quote(SHARE_PAGE_PROBE) + " " + quote(root) + " " +
                              quote(mode) + " " + quote(work / "script.js") + " >" + quote(out) + " 2>" + quote(err);
  const int status = std::system(command.c_str());
  // An EXPECT, because ASSERT returns without a value and cannot stand in a function that returns
  // json. The probe's standard error becomes the failure text.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::read_file(err);
  // With exceptions off, output that is not JSON gives a discarded value; it is not an object, so
  // the caller's ASSERT_TRUE(r.is_object()) stops the test before a key is read.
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
  // Units step by 1024: 1536 / 1024 = 1.5 and 1048576 = 1024 * 1024; plain bytes carry no decimal.
  EXPECT_EQ(r["sizes"], json({"0 B", "1.5 KB", "500 B", "1.0 MB"}));
  EXPECT_EQ(r["names"], json({"Music", "<b>x<\\b>", "notes.txt"}));
  // Had the name been inserted as markup, its b tag would have made an element here.
  EXPECT_EQ(r["bold"], 0);
  // The first crumb is the share itself with an empty path; each further path adds one part, and
  // only the last crumb is current.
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
  // The .txt is left out, and so is the .mkv, which mediaKind() does not know either.
  EXPECT_EQ(r["cards"], json({"b.mp4"}));
  EXPECT_EQ(r["sizes"], json({"0 B", "1.5 KB"}));
  // Case does not matter, and a name that is only an extension still counts; a name without a
  // known kind gives null.
  EXPECT_EQ(r["kinds"], json({"image", nullptr, "video", nullptr, "audio"}));
  EXPECT_EQ(r["hubPath"], "2");
  // Of a width of 400, a drag of 40 (10 %) springs back and one of 60 (15 %) changes the file.
  EXPECT_EQ(r["spring"]["go"], 0);
  EXPECT_EQ(r["spring"]["slideOut"], 180);
  EXPECT_EQ(r["next"]["go"], 1);
  EXPECT_EQ(r["next"]["slideOut"], 170);
  // Index 2 of 3 is the last file, so the same drag has nowhere to go.
  EXPECT_EQ(r["last"]["go"], 0);
  EXPECT_EQ(r["prev"]["go"], -1);
  EXPECT_EQ(r["vertical"], "vertical");
}

TEST(SharePages, DirectoryPageFiltersNavigatesAndUploads) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is not installed";
  testing::TempDir work, share;
  testing::write_file(share / "Beach.JPG", "j");
  testing::write_file(share / "notes.txt", "n");
  mkdir((share / "docs").c_str(), 0700);
  // Setting a value or the files from script fires no event, so the script sends input and change
  // itself. Its until() gives up quietly after about 10 s, so a step that never happens shows as a
  // failed expectation and not as a hang.
  json r = probe(work, share.path(), "ftp", R"(
    const until = async (f) => { for (let i = 0; i < 400 && !f(); i++) await new Promise(r => setTimeout(r, 25)); };
    const names = () => [...document.querySelectorAll(".entry .name")].map(n => n.textContent);
    const filter = document.getElementById("filter");
    filter.value = "jpg";
    filter.dispatchEvent(new Event("input"));
    const filtered = names();
    filter.value = "zzz";
    filter.dispatchEvent(new Event("input"));
    const none = document.getElementById("content").textContent;
    filter.value = "";
    filter.dispatchEvent(new Event("input"));
    [...document.querySelectorAll(".entry")].find(e => e.textContent.includes("docs")).click();
    await until(() => document.querySelectorAll("#crumbs button").length === 2);
    const crumbs = [...document.querySelectorAll("#crumbs button")].map(b => b.textContent);
    const empty = document.getElementById("content").textContent;
    document.getElementById("tab-upload").click();
    const picked = new DataTransfer();
    picked.items.add(new File(["first"], "one.txt"));
    picked.items.add(new File(["second"], "two words.txt"));
    const picker = document.getElementById("picker");
    picker.files = picked.files;
    picker.dispatchEvent(new Event("change"));
    const chosen = [...document.querySelectorAll("#chosen li")].map(li => li.textContent);
    document.getElementById("upload").click();
    await until(() => document.getElementById("status").textContent.includes("uploaded"));
    await until(() => names().length === 2);
    return { filtered, none, crumbs, empty, chosen, status: document.getElementById("status").textContent,
             after: names(), uploadHidden: document.getElementById("panel-upload").hidden };)");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["filtered"], json({"Beach.JPG"}));
  EXPECT_EQ(r["none"], "This directory is empty");
  EXPECT_EQ(r["crumbs"].size(), 2u);
  EXPECT_EQ(r["crumbs"][1], "docs");
  EXPECT_EQ(r["empty"], "This directory is empty");
  EXPECT_EQ(r["chosen"], json({"one.txt (5 B)", "two words.txt (6 B)"}));
  EXPECT_EQ(r["status"], "2 file(s) uploaded");
  // Two names can only be the listing of docs after the upload: the root holds three entries and
  // docs was empty.
  EXPECT_EQ(r["after"], json({"one.txt", "two words.txt"}));
  EXPECT_EQ(r["uploadHidden"], true);
  // Read from disk: the files landed in the folder that was open, and the space in the second name
  // survived.
  EXPECT_EQ(testing::read_file(share / "docs/one.txt"), "first");
  EXPECT_EQ(testing::read_file(share / "docs/two words.txt"), "second");
}

TEST(SharePages, MediaViewerStepsThroughTheFiles) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is not installed";
  testing::TempDir work, share;
  for (const char* name : {"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3"}) testing::write_file(share / name, "x");
  // The cards count from 0, so card 2 opens as 3 / 5. The counter is read 250 ms after it first
  // shows 4 / 5, so a second step within that time, from the one key press, would show.
  json r = probe(work, share.path(), "stream", R"(
    const until = async (f) => { for (let i = 0; i < 400 && !f(); i++) await new Promise(r => setTimeout(r, 25)); };
    const counter = () => document.getElementById("counter").textContent;
    document.querySelectorAll(".card")[2].click();
    const opened = counter();
    const marked = document.querySelectorAll(".card.marked").length;
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" }));
    await until(() => counter() === "4 / 5");
    await new Promise(r => setTimeout(r, 250));
    const stepped = counter();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    return { opened, marked, stepped, closed: document.getElementById("viewer").hidden,
             unmarked: document.querySelectorAll(".card.marked").length };)");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["opened"], "3 / 5");
  EXPECT_EQ(r["marked"], 1);
  EXPECT_EQ(r["stepped"], "4 / 5");
  EXPECT_EQ(r["closed"], true);
  EXPECT_EQ(r["unmarked"], 0);
}

// Symbols are inline SVG drawn at their size, not emoji, which show as empty boxes where no
// emoji font is installed; neither page's source nor its text holds an emoji.
TEST(SharePages, SymbolsAreDrawnNotTakenFromAFont) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is not installed";
  // ITEMS is replaced by a quoted selector below. Each item yields its icon's class without the
  // prefix, "none" when it has no svg, and ":unseen" added when the drawn box is empty. Spreading
  // a string goes by code point, so an emoji beyond 16 bits is compared whole and not as two
  // surrogates.
  constexpr std::string_view kSymbols = R"(
    const source = await (await fetch("/")).text();
    const isEmoji = c => c.codePointAt(0) >= 0x1F000;
    const emoji = [...source].filter(isEmoji).length + [...document.body.innerText].filter(isEmoji).length;
    const symbols = [...document.querySelectorAll(ITEMS)].map(item => {
      const svg = item.querySelector("svg.icon");
      if (!svg) return "none";
      const box = svg.getBoundingClientRect();
      return svg.getAttribute("class").replace("icon icon-", "") + (box.width > 0 && box.height > 0 ? "" : ":unseen");
    });
    return { emoji, symbols };)";
  struct Case {
    const char* mode;
    const char* items;
    nlohmann::json symbols;
  };
  // Both modes get the same folder and two files: the directory page draws one file symbol for
  // both, the media page tells audio from video.
  for (const Case& c : {Case{"ftp", ".entry", json({"folder", "file", "file"})},
                        Case{"stream", ".card .preview", json({"folder", "audio", "video"})}}) {
    testing::TempDir work, share;
    mkdir((share / "Music").c_str(), 0700);
    testing::write_file(share / "a.mp3", "x");
    testing::write_file(share / "b.mp4", "x");
    std::string script(kSymbols);
    script.replace(script.find("ITEMS"), 5, std::string("\"") + c.items + "\"");
    json r = probe(work, share.path(), c.mode, script);
    ASSERT_TRUE(r.is_object()) << c.mode;
    EXPECT_EQ(r["emoji"], 0) << c.mode;
    EXPECT_EQ(r["symbols"], c.symbols) << c.mode;
  }
}

}  // namespace
}  // namespace nolvo::lan_share
