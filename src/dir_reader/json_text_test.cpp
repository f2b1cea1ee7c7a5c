#include "src/dir_reader/json_text.hpp"

#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "src/dir_reader/read.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_reader {
namespace {

TEST(JsonText, SameBytesAsTheJsonTree) {
  ReadDirResult r;
  r.path = std::string("/d/bad\xFF\"q\\", 10);
  DirEntry plain;
  plain.name = "a\tb\x01\x7F\xC3\xA9.txt";
  plain.ext = "txt";
  plain.path = "/d/" + plain.name;
  plain.size = 18446744073709551615u;
  plain.mime = "text/plain";
  plain.is_file = true;
  DirEntry link;
  link.name = "l";
  link.path = "/d/l";
  link.item_count = 7;
  link.is_dir = link.is_symlink = link.is_hidden = true;
  link.link = LinkInfo{LinkType::kJunction, "/t/\xF0\x9F\x98\x80", LinkStatus::kBroken, std::nullopt};
  DirEntry hard;
  hard.name = "h";
  hard.link = LinkInfo{LinkType::kHardlink, std::nullopt, LinkStatus::kValid, 2};
  r.entries = {plain, link, hard};
  r.total_count = 3;
  r.dir_count = 1;
  r.file_count = 2;
  r.opened_directory_times = {1, 2, 3};
  EXPECT_EQ(to_json_text(r), dump_compact(OrderedJson(r)));

  EXPECT_EQ(to_json_text(ReadDirResult{}), dump_compact(OrderedJson(ReadDirResult{})));
}

// Every byte that needs escaping or checking, at each place within and across 8-byte words.
TEST(JsonText, StringsAsTheJsonTreeWritesThem) {
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1F", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                  "\xFF", "\xC3", "\xED\xA0\x80", " ", "~"};
  for (const std::string& special : specials) {
    for (size_t before = 0; before < 18; ++before) {
      std::string text = std::string(before, 'a') + special + std::string(before % 9, 'z');
      std::string out = "x";
      append_json_string(out, text);
      ASSERT_EQ(out, "x" + dump_compact(OrderedJson(unicode::lossy_utf8(text)))) << before;
    }
  }
}

// Listings written in pieces on the parallel pool, at sizes around the first split.
TEST(JsonText, LargeListingsSameBytesAsTheJsonTree) {
  for (size_t n : {1023u, 1024u, 1025u, 1536u, 4099u}) {
    ReadDirResult r;
    r.path = "/d";
    for (size_t i = 0; i < n; ++i) {
      DirEntry e;
      e.name = i % 7 == 0 ? "n\"" + std::to_string(i) + "\xE2\x82\xAC" : "file" + std::to_string(i) + ".txt";
      e.path = "/d/" + e.name;
      e.size = i;
      e.is_file = true;
      if (i % 11 == 0) {  // the longest text a string can take: six bytes per byte
        e.ext = std::string(i % 300, '\x01');
        e.link = LinkInfo{LinkType::kSymlink, std::string(i % 500, '\xFF') + "\n", LinkStatus::kUnsupported, i};
      }
      r.entries.push_back(std::move(e));
    }
    r.total_count = r.file_count = n;
    ASSERT_EQ(to_json_text(r), dump_compact(OrderedJson(r))) << n;
  }
}

TEST(JsonText, RealListing) {
  testing::TempDir dir;
  testing::write_file(dir / "x.json", "{}");
  testing::write_file(dir / "sub/.hidden", "");
  ReadDirOptions options;
  options.include_item_counts = true;
  options.include_hard_link_counts = true;
  auto r = read_dir_entries_job(dir.path(), options);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(to_json_text(*r), dump_compact(OrderedJson(*r)));
}

}  // namespace
}  // namespace nolvo::dir_reader
