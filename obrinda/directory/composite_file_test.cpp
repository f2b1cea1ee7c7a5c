/*
 * Builds composite files in memory, checks their exact bytes and reads the sections back by
 * address. The writer puts the section data first, then a table of entries, then the table's
 * length in four bytes, so a reader starts from the end. The damaged inputs at the end break one
 * part of that tail each and expect an error rather than a crash.
 */
#include "obrinda/directory/composite_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "obrinda/directory/memory_sink.hpp"

namespace obrinda::directory {
namespace {

// The result only views the characters, so the string must outlive it.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string read_all(const common::FileSlice& slice) {
  auto bytes = common::read_file_slice_bytes(slice);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(bytes.has_value());
  return std::string(bytes->as_string_view());
}

common::FileSlice slice_of(const std::string& bytes) {
  return common::file_slice_from_bytes(common::OwnedBytes::copy_of(bytes));
}

// Writes sections through a composite writer and returns the composite bytes.
std::string write_composite(
    const std::vector<std::pair<SectionAddress, std::string>>& sections, bool* terminated) {
  std::string out;
  // The sink takes at most 3 bytes per write, so "hello" needs more than one and write_all has to
  // carry on after a partial write.
  CompositeFileWriter writer(WriteHandle(std::make_unique<MemorySink>(out, 3, SIZE_MAX, terminated)));
  for (const auto& [address, bytes] : sections) {
    // Opening a section ends the one before it; there is no separate call to finish a section.
    common::Writer& w = writer.open_section(address);
    EXPECT_TRUE(w.write_all(as_bytes(bytes)));
  }
  // close() writes the table and terminates the sink, so the bytes are complete only after it.
  EXPECT_TRUE(writer.close());
  return out;
}

TEST(CompositeFileTest, NoSectionsIsFiveBytes) {
  bool terminated = false;
  std::string bytes = write_composite({}, &terminated);
  EXPECT_TRUE(terminated);
  // 0x80 is the count 0 as a one-byte VInt, whose high bit marks the last byte; the other four
  // bytes are the table length, 1.
  EXPECT_EQ(bytes, std::string("\x80\x01\x00\x00\x00", 5));
  auto file = CompositeFile::open(slice_of(bytes));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->num_sections(), 0u);
  EXPECT_FALSE(file->open_read(0));
}

TEST(CompositeFileTest, SectionsFoundInAnyOrderWithExactTable) {
  std::string bytes = write_composite({{{3, 0}, "abc"}, {{1, 0}, ""}, {{1, 1}, "zz"}}, nullptr);
  // Data, then the table: N=3, (0, 3, 0), (3, 1, 0), (0, 1, 1), then its length 19.
  std::string table = std::string("\x83", 1) + std::string("\x80\x03\x00\x00\x00\x80", 6) +
                      std::string("\x83\x01\x00\x00\x00\x80", 6) +
                      std::string("\x80\x01\x00\x00\x00\x81", 6);
  // An entry holds the distance from the previous section's start, the field in four bytes and the
  // index. The starts 0, 3 and 3 give the distances 0, 3 and 0, and the length is 1 + 3 * 6 = 19.
  EXPECT_EQ(bytes, "abczz" + table + std::string("\x13\x00\x00\x00", 4));
  auto file = CompositeFile::open(slice_of(bytes));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(read_all(*file->open_read(3)), "abc");
  auto empty = file->open_read(1);
  ASSERT_TRUE(empty);  // an empty section is there, with no bytes
  EXPECT_EQ(read_all(*empty), "");
  EXPECT_EQ(read_all(*file->open_read(SectionAddress{1, 1})), "zz");
  EXPECT_FALSE(file->open_read(2));
  EXPECT_FALSE(file->open_read(SectionAddress{3, 1}));
}

TEST(CompositeFileTest, OpeningAnAddressTwiceStops) {
  std::string out;
  CompositeFileWriter writer(WriteHandle(std::make_unique<MemorySink>(out)));
  (void)writer.open_section({5, 0});
  (void)writer.open_section({5, 1});  // another index of the same field is fine
  // The address is the pair of field and index, so only the exact repeat of {5, 0} stops the
  // process.
  EXPECT_DEATH((void)writer.open_section({5, 0}), "assertion failed");
}

TEST(CompositeFileTest, DamagedTablesAreErrors) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  const std::string good = write_composite({{{7, 0}, "hello"}}, nullptr);
  std::string long_table = good;
  // The file is 5 data bytes, a 7-byte table and the 4-byte length. This overwrites the low byte
  // of the length, turning 7 into 127.
  long_table[long_table.size() - 4] = 0x7F;  // table length beyond the file
  // The count promises one entry, but the table ends after two of the four field bytes.
  std::string cut_entry = std::string("\x81\x80\x07\x00", 4) + std::string("\x04\x00\x00\x00", 4);
  std::string past_table =  // one section said to start at 200, in a 4-byte data part
      std::string("data") + std::string("\x81\xC8\x81\x07\x00\x00\x00\x80", 8) +
      std::string("\x08\x00\x00\x00", 4);
  std::string huge_count = std::string("\xFF\xFF\xFF\xFF\x8F", 5) + std::string("\x05\x00\x00\x00", 4);
  const Case cases[] = {
      {"", "failed to fill whole buffer"},
      {std::string("\x01\x00\x00", 3), "failed to fill whole buffer"},
      {long_table, "exceeds the file length"},
      {cut_entry, "Reach end of buffer while reading VInt"},
      {past_table, "starts past its table"},
      {huge_count, "Reach end of buffer while reading VInt"},
  };
  for (const Case& c : cases) {
    auto file = CompositeFile::open(slice_of(c.bytes));
    ASSERT_FALSE(file) << c.message;
    // Only a part of the message is compared, so the text around it may vary.
    EXPECT_NE(file.error().message.find(c.message), std::string::npos) << file.error().message;
  }
}

}  // namespace
}  // namespace obrinda::directory
