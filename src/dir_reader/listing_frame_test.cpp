#include "src/dir_reader/listing_frame.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/dir_reader/json_text.hpp"
#include "src/dir_reader/read.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_reader {
namespace {

// Reads a frame by its documented layout back into the listing's JSON tree, failing the test
// on any field out of place.
class FrameReader {
 public:
  explicit FrameReader(std::string frame) : frame_(std::move(frame)) {}

  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, frame_.data() + at, 4);
    return v;
  }
  double f64(size_t at) const {
    double v;
    std::memcpy(&v, frame_.data() + at, 8);
    return v;
  }

  OrderedJson read() {
    EXPECT_EQ(frame_.substr(0, 4), "NLVF");
    EXPECT_EQ(u32(4), kListingFrameVersion);
    const size_t n = u32(8), table_count = u32(12), head_bytes = u32(16), text_bytes = u32(20), strings = u32(24);
    EXPECT_EQ(u32(28), 0u);
    const size_t columns = 32, flags_at = columns + 5 * 8 * n, lengths_at = flags_at + 4 * 4 * n;
    const size_t head_at = lengths_at + 4 * strings, text_at = head_at + head_bytes;
    EXPECT_EQ(text_at + text_bytes, frame_.size());
    text_ = std::string_view(frame_).substr(text_at, text_bytes);
    lengths_at_ = lengths_at;
    strings_ = strings;
    OrderedJson listing = OrderedJson::parse(frame_.substr(head_at, head_bytes));
    const std::string prefix = take();
    std::vector<std::string> table;
    for (size_t i = 0; i < table_count; ++i) table.push_back(take());
    auto table_text = [&](uint32_t index) -> OrderedJson {
      if (index == 0) return nullptr;
      EXPECT_LE(index, table.size());
      return table.at(index - 1);
    };
    static const char* const kTypes[] = {"symlink", "shortcut", "junction", "hardlink"};
    static const char* const kStatuses[] = {"valid", "broken", "unknown", "unsupported"};
    for (size_t i = 0; i < n; ++i) {
      const uint32_t f = u32(flags_at + 4 * i);
      EXPECT_EQ(f >> 14, 0u);
      // Doubles, as the page reads them; the JSON library compares them with integers as doubles,
      // as JSON.parse reads those.
      auto number = [&](int column) { return f64(columns + 8 * (column * n + i)); };
      OrderedJson e = OrderedJson::object();
      std::string name = take();
      e["name"] = name;
      e["ext"] = table_text(u32(flags_at + 4 * (2 * n + i)));
      e["path"] = f & 32 ? prefix + name : take();
      e["size"] = number(0);
      e["item_count"] = f & 16 ? OrderedJson(u32(flags_at + 4 * (n + i))) : OrderedJson(nullptr);
      e["modified_time"] = number(1);
      e["accessed_time"] = number(2);
      e["created_time"] = number(3);
      e["mime"] = table_text(u32(flags_at + 4 * (3 * n + i)));
      e["is_file"] = (f & 1) != 0;
      e["is_dir"] = (f & 2) != 0;
      e["is_symlink"] = (f & 4) != 0;
      e["is_hidden"] = (f & 8) != 0;
      const uint32_t type = (f >> 8) & 7, status = (f >> 11) & 7;
      e["link_type"] = type ? OrderedJson(kTypes[type - 1]) : OrderedJson(nullptr);
      e["link_target"] = f & 64 ? OrderedJson(take()) : OrderedJson(nullptr);
      e["link_status"] = status ? OrderedJson(kStatuses[status - 1]) : OrderedJson(nullptr);
      e["hard_link_count"] = f & 128 ? OrderedJson(number(4)) : OrderedJson(nullptr);
      listing["entries"].push_back(std::move(e));
    }
    EXPECT_EQ(next_, strings_);
    EXPECT_EQ(pos_, text_.size());
    return listing;
  }

 private:
  // The next text: as many UTF-8 sequences as make its length in UTF-16 code units.
  std::string take() {
    EXPECT_LT(next_, strings_);
    uint32_t units = u32(lengths_at_ + 4 * next_++);
    size_t begin = pos_;
    while (units > 0 && pos_ < text_.size()) {
      auto b = static_cast<unsigned char>(text_[pos_]);
      size_t bytes = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      uint32_t taken = bytes == 4 ? 2 : 1;
      EXPECT_GE(units, taken) << "a length ends inside a surrogate pair";
      units -= std::min(units, taken);
      pos_ += bytes;
    }
    EXPECT_EQ(units, 0u);
    return std::string(text_.substr(begin, pos_ - begin));
  }

  std::string frame_;
  std::string_view text_;
  size_t lengths_at_ = 0, strings_ = 0, next_ = 0, pos_ = 0;
};

OrderedJson listing_json(const ReadDirResult& head, const std::vector<DirEntry>& entries,
                         const std::vector<uint32_t>& order) {
  return OrderedJson::parse(to_json_text(head, entries, order));
}

std::vector<uint32_t> all(size_t n) {
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  return order;
}

DirEntry file(const std::string& folder, const std::string& name) {
  DirEntry e;
  e.name = name;
  e.path = folder + (folder.ends_with('/') ? "" : "/") + name;
  e.is_file = true;
  return e;
}

// Odd names (beyond ASCII, four-byte characters, invalid UTF-8, quotes and control bytes), paths
// that are not the folder's plus the name, every link fact, numbers at their largest: the frame
// reads back as the listing's JSON text.
TEST(ListingFrame, ReadsBackAsTheJsonText) {
  ReadDirResult head;
  head.path = "/d/\xC3\xA9t\xC3\xA9";
  head.total_count = 9;
  head.file_count = 8;
  head.dir_count = 1;
  head.opened_directory_times = {1, 2, 3};
  std::vector<DirEntry> entries;
  for (std::string name : {"plain.txt", "\xC3\xA9t\xC3\xA9 \xE2\x80\xA8.TXT", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
                           "bad\xFF\xC3", "q\"\\\n\t\x01\x7F", "\xED\xA0\x80x", "a\xF0\x9F\x98\x80"}) {
    entries.push_back(file(head.path, name));
  }
  entries[0].ext = "txt";
  entries[0].mime = "text/plain";
  entries[1].ext = "txt";
  entries[1].mime = "text/plain";
  entries[1].size = 18446744073709551615u;
  entries[1].modified_time = 1700000000123;
  entries[2].path = "/elsewhere/\xF0\x9F\x98\x80";  // not the folder's path plus the name
  entries[3].path = head.path + "/bad\xFF\xC3";
  DirEntry dir = file(head.path, "sub");
  dir.is_file = false;
  dir.is_dir = dir.is_symlink = dir.is_hidden = true;
  dir.item_count = 4000000000u;
  dir.link = LinkInfo{LinkType::kJunction, "/t/\xF0\x9F\x98\x80\xFF", LinkStatus::kBroken, std::nullopt};
  entries.push_back(dir);
  DirEntry hard = file(head.path, "h");
  hard.link = LinkInfo{LinkType::kHardlink, std::nullopt, LinkStatus::kUnsupported, 3};
  hard.accessed_time = hard.created_time = 9007199254740993u;  // above 2^53: rounded as JSON.parse does
  entries.push_back(hard);
  // In an order of its own, one entry left out.
  std::vector<uint32_t> order = {8, 7, 0, 1, 2, 3, 4, 5, 6};
  std::vector<uint32_t> some = {6, 1, 2, 0};
  EXPECT_EQ(FrameReader(listing_frame(head, entries, order)).read(), listing_json(head, entries, order));
  EXPECT_EQ(FrameReader(listing_frame(head, entries, some)).read(), listing_json(head, entries, some));
  // The root: its entries' paths are "/" plus the name, no second slash.
  ReadDirResult root;
  root.path = "/";
  std::vector<DirEntry> top = {file("/", "etc"), file("/", "\xC3\xA9")};
  FrameReader top_frame(listing_frame(root, top, all(2)));
  EXPECT_EQ(top_frame.read(), listing_json(root, top, all(2)));
}

TEST(ListingFrame, EmptyFolderAndTheTableOfTexts) {
  ReadDirResult head;
  head.path = "/e";
  FrameReader empty(listing_frame(head, {}, {}));
  EXPECT_EQ(empty.read(), listing_json(head, {}, {}));
  EXPECT_EQ(empty.u32(8), 0u);
  // Extensions and media types are kept once each, whatever the number of entries holding them,
  // in a listing written in several chunks that meet them in different orders.
  std::vector<DirEntry> entries;
  for (int i = 0; i < 20000; ++i) {
    const char* ext = i < 9000 ? (i % 2 ? "png" : "txt") : (i % 3 ? "txt" : "gif");
    DirEntry e = file("/e", "f" + std::to_string(i) + "." + ext);
    e.ext = ext;
    e.mime = e.ext == "png" ? "image/png" : e.ext == "gif" ? "image/gif" : "text/plain";
    if (i % 7 == 0) e.ext.reset();
    entries.push_back(e);
  }
  FrameReader many(listing_frame(head, entries, all(entries.size())));
  EXPECT_EQ(many.read(), listing_json(head, entries, all(entries.size())));
  EXPECT_EQ(many.u32(12), 6u);
  EXPECT_EQ(many.u32(24), 1u + 6u + 20000u);
}

TEST(ListingFrame, RealListingReadsBackAsItsText) {
  testing::TempDir dir;
  testing::write_file(dir / "x.json", "{}");
  testing::write_file(dir / "\xC3\xA9t\xC3\xA9.txt", "abc");
  testing::write_file(dir / "sub/.hidden", "");
  ASSERT_EQ(symlink("nowhere", (dir / "broken").c_str()), 0);
  ReadDirOptions options;
  options.include_item_counts = true;
  Result<SortedListing> listing = read_dir_sorted_job(dir.path(), options);
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->order.size(), 4u);
  EXPECT_EQ(FrameReader(listing_frame(listing->head, listing->entries, listing->order)).read(),
            OrderedJson::parse(to_json_text(listing->head, listing->entries, listing->order)));
}

}  // namespace
}  // namespace nolvo::dir_reader
