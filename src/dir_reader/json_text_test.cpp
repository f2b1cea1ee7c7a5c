#include "src/dir_reader/json_text.hpp"

#include <gtest/gtest.h>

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
  link.link = LinkInfo{LinkType::Junction, "/t/\xF0\x9F\x98\x80", LinkStatus::Broken, std::nullopt};
  DirEntry hard;
  hard.name = "h";
  hard.link = LinkInfo{LinkType::Hardlink, std::nullopt, LinkStatus::Valid, 2};
  r.entries = {plain, link, hard};
  r.total_count = 3;
  r.dir_count = 1;
  r.file_count = 2;
  r.opened_directory_times = {1, 2, 3};
  EXPECT_EQ(to_json_text(r), dump_compact(OrderedJson(r)));

  EXPECT_EQ(to_json_text(ReadDirResult{}), dump_compact(OrderedJson(ReadDirResult{})));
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
