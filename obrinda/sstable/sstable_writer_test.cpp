/*
 * Pins the stored bytes of small tables, then the writer's behaviour at its edges: the compression
 * threshold, the closing of blocks, failing output, and keys or ranges out of order. raw_blocks()
 * takes a table apart without the library's reader, so the byte checks do not depend on it. Two
 * tests also read back through an opened dictionary, and the death tests match the message that
 * stops the program.
 */
#include "obrinda/sstable/sstable_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "obrinda/sstable/test_util.hpp"

namespace obrinda::sstable {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::put_u32;
using testing::put_u64;

// One stored block without its length field; `payload` is what follows the flag byte, compressed
// or not.
struct RawBlock {
  std::uint8_t flag;
  Bytes payload;
};

// The blocks of a table as stored, up to the end marker.
std::vector<RawBlock> raw_blocks(const Bytes& table) {
  std::vector<RawBlock> blocks;
  std::size_t at = 0;
  while (true) {
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::uint32_t{table.at(at + i)} << (8 * i);
    at += 4;
    if (len == 0) break;
    // The stored length counts the flag byte, so a length of 5 means one flag byte and four bytes
    // of payload.
    blocks.push_back({table.at(at), Bytes(table.begin() + at + 1, table.begin() + at + len)});
    at += len;
  }
  return blocks;
}

TEST(SstableWriter, EmptyTableIs32Bytes) {
  Bytes expected;
  put_u32(expected, 0);  // end of blocks
  put_u64(expected, 0);  // FST length
  put_u64(expected, 4);  // index offset
  put_u64(expected, 0);  // key count
  put_u32(expected, 3);  // version
  EXPECT_EQ(testing::void_table({}), expected);
  EXPECT_EQ(expected.size(), 32u);
}

TEST(SstableWriter, OneKeyTableIs41Bytes) {
  // Length 5, flag 0, header 0x30 for three new bytes and none shared, then the key. These 9 bytes
  // and the 4 of the marker put the index offset at 13; the 28 bytes behind the marker make 41.
  Bytes expected = {0x05, 0x00, 0x00, 0x00, 0x00, 0x30, 0x61, 0x62, 0x63};
  put_u32(expected, 0);
  put_u64(expected, 0);
  put_u64(expected, 13);
  put_u64(expected, 1);
  put_u32(expected, 3);
  EXPECT_EQ(testing::void_table({"abc"}), expected);
  EXPECT_EQ(expected.size(), 41u);
}

// A short header has the shared length in its low four bits and the added length in the high four:
// 0x1F keeps 15 and adds 1. The long form is 0x01 followed by both lengths as varints. As a short
// header 0x01 would keep one byte and add none, which an increasing key never does, so the two
// forms cannot be confused.
TEST(SstableWriter, KeyDeltaHeaders) {
  const std::string a16(16, 'a');
  const std::string a15(15, 'a');
  const struct {
    std::vector<std::string> keys;
    Bytes content;
  } cases[] = {
      // Sharing 16 bytes needs the long form.
      {{a16, a16 + "b"},
       [&] {
         Bytes b = {0x01, 0x00, 0x10};
         b.insert(b.end(), a16.begin(), a16.end());
         b.insert(b.end(), {0x01, 0x10, 0x01, 'b'});
         return b;
       }()},
      // Keep 15 and add 1 still fit the short header.
      {{a15, a15 + "b"},
       [&] {
         Bytes b = {0xF0};
         b.insert(b.end(), a15.begin(), a15.end());
         b.insert(b.end(), {0x1F, 'b'});
         return b;
       }()},
      // The empty key is the single byte 0x00.
      {{"", "a"}, {0x00, 0x10, 'a'}},
      {{"a", std::string("a\0", 2), "b"}, {0x10, 'a', 0x11, 0x00, 0x10, 'b'}},
  };
  for (const auto& c : cases) {
    auto blocks = raw_blocks(testing::void_table(c.keys));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].flag, 0);
    EXPECT_EQ(blocks[0].payload, c.content);
  }
}

TEST(SstableWriter, RangeValueSection) {
  common::VecWriter out;
  auto writer = SstableWriter::sstable_writer_new(out);
  ASSERT_TRUE(writer.sstable_insert_key_with_range_value("a", 0, 10));
  ASSERT_TRUE(writer.sstable_insert_key_with_range_value("b", 10, 25));
  ASSERT_TRUE(writer.sstable_writer_finish());
  auto blocks = raw_blocks(out.bytes());
  ASSERT_EQ(blocks.size(), 1u);
  // The values stand ahead of the keys: after 0x03 come the first start, 0, and the lengths 10 and
  // 15, the second being 25 - 10. Ends are not stored as such.
  EXPECT_EQ(blocks[0].payload, (Bytes{0x03, 0x00, 0x0A, 0x0F, 0x10, 'a', 0x10, 'b'}));
}

TEST(SstableWriter, OffsetsCountFromTheTablesFirstByte) {
  // Three bytes stand in the output before the table. Once they are cut off, the rest must equal a
  // table written to a fresh output, so no stored offset may include them.
  common::VecWriter out(Bytes{1, 2, 3});
  auto writer = SstableWriter::sstable_writer_new_void(out);
  ASSERT_TRUE(writer.sstable_insert_key_void_value("abc"));
  ASSERT_TRUE(writer.sstable_writer_finish());
  Bytes table(out.bytes().begin() + 3, out.bytes().end());
  EXPECT_EQ(table, testing::void_table({"abc"}));
}

// Content of exactly 2048 bytes stays raw; 2049 bytes are compressed unless that saves nothing.
TEST(SstableWriter, CompressesOnlyLargeBlocksThatShrink) {
  std::mt19937 rng(7);
  auto random_text = [&](std::size_t n) {
    std::string s(n, ' ');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  // One key of n bytes takes n + 4 bytes of content (0x01, varint 0, two-byte varint n).
  const struct {
    std::string key;
    std::uint8_t flag;
  } cases[] = {
      {std::string(2044, 'a'), 0},
      {std::string(2045, 'a'), 1},
      {random_text(2045), 0},
  };
  // 2044 letters give 2048 bytes of content, the largest size kept raw; 2045 give 2049 and shrink
  // well. The random key of 2045 bytes passes the threshold too but does not shrink, so its flag
  // is 0 again.
  for (const auto& c : cases) {
    auto table = testing::void_table({c.key});
    auto blocks = raw_blocks(table);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].flag, c.flag) << c.key.size();
    // Only a raw payload has a size known in advance; a compressed one depends on the compressor.
    // The read-back below covers both.
    if (c.flag == 0) {
      EXPECT_EQ(blocks[0].payload.size(), c.key.size() + 4);
    }
    auto dict = testing::open_table(table);
    EXPECT_EQ(testing::stream_keys(dict.range()), (std::vector<testing::StreamedKey>{{c.key, 0}}));
  }
}

// The key whose delta lifts the block past 4000 bytes closes it; the next starts with keep 0.
TEST(SstableWriter, BlockClosesPastThreshold) {
  std::vector<std::string> keys;
  std::size_t delta_bytes = 0;
  std::size_t first_block_keys = 0;
  std::string previous;
  for (int i = 0; first_block_keys == 0; ++i) {
    char buf[16];
    // Eight digits with leading zeros make the text order equal to the numeric order, so the keys
    // increase.
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(i * 7919));
    std::string key = buf;
    std::size_t keep = 0;
    while (keep < key.size() && keep < previous.size() && key[keep] == previous[keep]) ++keep;
    // One header byte plus the bytes behind the shared prefix; eight-digit keys always fit the
    // short header. 00000000 costs 9 bytes, and 00001eef after it keeps 4 and costs 5.
    delta_bytes += 1 + key.size() - keep;
    keys.push_back(key);
    previous = key;
    if (delta_bytes > 4000) first_block_keys = keys.size();
  }
  // Sorts behind all hex keys, and as the first key after the threshold it opens the second block.
  keys.push_back("zz");
  auto table = testing::void_table(keys);
  auto dict = testing::open_table(table);
  auto second = dict.index().sstable_index_block_addr(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first_ordinal, first_block_keys);
  // Blocks lie back to back: the end of one is the start of the next.
  EXPECT_EQ(dict.index().sstable_index_block_addr(0)->end, second->start);

  auto bytes = common::OwnedBytes::copy_of(table).slice(second->start, second->end);
  SstableDeltaReader reader(*bytes, SstableValueKind::kVoid);
  ASSERT_TRUE(*reader.sstable_read_key_delta());
  EXPECT_EQ(reader.keep(), 0u);
  EXPECT_EQ(testing::text_of(reader.suffix()), "zz");
}

// Fails every write once `budget` bytes have gone through.
class FailingWriter final : public common::Writer {
 public:
  explicit FailingWriter(std::size_t budget) : budget_(budget) {}
  using common::Writer::write_all;
  common::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // A write larger than the rest of the budget is refused whole and uses none of it.
    if (bytes.size() > budget_) return common::io_fail(common::IoErrorKind::kOther, "disk full");
    budget_ -= bytes.size();
    return {};
  }
  common::IoResult<void> flush() override { return {}; }

 private:
  std::size_t budget_;
};

TEST(SstableWriter, OutputErrorsComeBack) {
  for (std::size_t budget : {0u, 100u, 3000u, 9000u}) {
    FailingWriter out(budget);
    auto writer = SstableWriter::sstable_writer_new_void(out);
    common::IoResult<void> result;
    // Stops at the first insert that fails. If all of them pass, the finish below has to report
    // the error instead.
    for (int i = 0; i < 5000 && result; ++i) {
      char buf[24];
      // Hex tails that compress poorly keep the table large.
      std::snprintf(buf, sizeof buf, "%05d%08x", i, static_cast<unsigned>(i * 2654435761u));
      result = writer.sstable_insert_key_void_value(buf);
    }
    if (result) result = writer.sstable_writer_finish();
    ASSERT_FALSE(result) << budget;
    EXPECT_EQ(result.error().message, "disk full");
  }
}

TEST(SstableWriterDeathTest, KeysOutOfOrderStopTheProgram) {
  // An equal key, a prefix of the previous key, a lower byte and a repeated empty key. The last
  // case shows the escaping in the message: a newline as \n and the byte 0xFF as U+FFFD.
  const struct {
    std::vector<std::string> keys;
    const char* message;
  } cases[] = {
      {{"a", "a"}, "Keys should be increasing. \\(\"a\" > \"a\"\\)"},
      {{"ab", "a"}, "Keys should be increasing. \\(\"ab\" > \"a\"\\)"},
      {{"b", "a"}, "Keys should be increasing. \\(\"b\" > \"a\"\\)"},
      {{"", ""}, "Keys should be increasing. \\(\"\" > \"\"\\)"},
      {{"a\n\xFF", "a"}, "Keys should be increasing. \\(\"a\\\\n\xEF\xBF\xBD\" > \"a\"\\)"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(testing::void_table(c.keys), c.message);
  }
}

// insert_key() compares keys itself only within a block. The first key of a later block is checked
// by the separator step, hence the different message.
TEST(SstableWriterDeathTest, OutOfOrderKeyAcrossBlocksStopsTheProgram) {
  // The first key alone passes the block threshold, so "a" starts the next block.
  const std::vector<std::string> keys = {std::string(4001, 'k'), "a"};
  EXPECT_DEATH(testing::void_table(keys), "assertion failed: &left\\[..\\] < right");
}

// "a" ends at 10 and "b" starts at 11; even a gap of one is refused.
TEST(SstableWriterDeathTest, NonContiguousRangesStopTheProgram) {
  EXPECT_DEATH(
      {
        common::VecWriter out;
        auto writer = SstableWriter::sstable_writer_new(out);
        (void)writer.sstable_insert_key_with_range_value("a", 0, 10);
        (void)writer.sstable_insert_key_with_range_value("b", 11, 25);
      },
      "left == right");
}

}  // namespace
}  // namespace obrinda::sstable
