/*
 * Compares the directly written JSON text of listings with the text of the same records dumped
 * through a JSON tree, byte for byte. Hand-built records cover escapes, invalid UTF-8 and absent
 * fields, while generated ones cross the sizes at which the writer splits its work. The last test
 * feeds in what a real folder read returns.
 */
#include "src/dir_reader/json_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/unicode.hpp"
#include "src/dir_reader/read.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_reader {
namespace {

TEST(JsonText, SameBytesAsTheJsonTree) {
  ReadDirResult r;
  // The explicit length covers the whole literal. The byte FF is invalid UTF-8, so the writer
  // drops what it has begun and starts again on the replaced text.
  r.path = std::string("/d/bad\xFF\"q\\", 10);
  DirEntry plain;
  plain.name = "a\tb\x01\x7F\xC3\xA9.txt";
  plain.ext = "txt";
  plain.path = "/d/" + plain.name;
  // The largest 64-bit value has 20 digits, exactly the room the writer gives a number.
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
  // The invalid ones are a lone FF, a lead byte without its continuation and an encoded surrogate.
  // Space and '~' are plain neighbours of the escaped range.
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1F", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                  "\xFF", "\xC3", "\xED\xA0\x80", " ", "~"};
  for (const std::string& special : specials) {
    // Up to 17 bytes in front move the special through two whole words into a third. The tail
    // length wraps at 9, so with 0 or 9 bytes in front the special ends the text.
    for (size_t before = 0; before < 18; ++before) {
      std::string text = std::string(before, 'a') + special + std::string(before % 9, 'z');
      // The leading "x" shows that the call appends and keeps what the string already held.
      std::string out = "x";
      append_json_string(out, text);
      ASSERT_EQ(out, "x" + dump_compact(OrderedJson(unicode::lossy_utf8(text)))) << before;
    }
  }
}

// Listings written in pieces on the parallel pool, at sizes around the first split.
TEST(JsonText, LargeListingsSameBytesAsTheJsonTree) {
  // Below 1024 entries the text is written in one go. 1024 gives two full pieces of 512, 1025 adds
  // a third with a single entry, and 4099 ends with a piece of three.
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
        // At i = 0 the extension is present but empty, which must come out as "" and not as null.
        e.link = LinkInfo{LinkType::kSymlink, std::string(i % 500, '\xFF') + "\n", LinkStatus::kUnsupported, i};
      }
      r.entries.push_back(std::move(e));
    }
    r.total_count = r.file_count = n;
    ASSERT_EQ(to_json_text(r), dump_compact(OrderedJson(r))) << n;
  }
}

// A listing handed on in pieces: joined, the bytes of its tree in the given order; a large one
// never as one piece near its whole size.
TEST(JsonText, WrittenInPiecesSameBytesAsTheJsonTree) {
  // Only half of the entries are listed, so 8193 gives 4097 and is the first size here to be
  // split; 1024 gives 512 and arrives as one piece.
  for (size_t n : {0u, 3u, 1023u, 1024u, 8193u, 40000u}) {
    ReadDirResult head;
    head.path = "/d";
    std::vector<DirEntry> entries;
    for (size_t i = 0; i < n; ++i) {
      DirEntry e;
      e.name = i % 7 == 0 ? "n\"" + std::to_string(i) : "file" + std::to_string(i) + ".txt";
      e.path = "/d/" + e.name;
      e.size = i;
      e.is_file = true;
      entries.push_back(std::move(e));
    }
    std::vector<uint32_t> order;  // every other entry, backwards
    for (size_t i = n; i-- > 0;) {
      if (i % 2 == 0) order.push_back(static_cast<uint32_t>(i));
    }
    std::string joined;
    size_t pieces = 0, largest = 0;
    write_json_text(head, entries, order, [&](std::string_view piece) {
      joined.append(piece);
      ++pieces;
      largest = std::max(largest, piece.size());
    });
    // The counts in the head are left at zero on both sides, as the writer takes them from the
    // head and does not count entries.
    ReadDirResult whole = head;
    for (uint32_t i : order) whole.entries.push_back(entries[i]);
    ASSERT_EQ(joined, dump_compact(OrderedJson(whole))) << n;
    if (n >= 40000) {
      // 20000 listed entries make 40 pieces in three rounds, plus one call each for the head and
      // the tail.
      EXPECT_GT(pieces, 8u) << n;
      EXPECT_LT(largest * 8, joined.size()) << n;
    }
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
