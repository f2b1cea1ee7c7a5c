/*
 * Checks that streaming an entry and adding it already deflated produce identical archives, and
 * that an entry exactly at the size limit is refused. The first test runs write_archive() twice
 * over the same entries and compares the files byte by byte, so names, times and levels have to
 * match in both runs.
 */
#include "src/archive/internal/zip_writer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::archive {
namespace {

namespace pf = nolvo::platform;
using nolvo::testing::read_file;
using nolvo::testing::TempDir;

struct Entry {
  std::string name;
  std::string data;
};

// Text that deflates to about a third, so the output spans several of the writer's buffers.
std::string mixed_text(size_t size) {
  // The fixed seed and the wrapping 32-bit arithmetic give the same text on each run. The first
  // step yields 3554416254, whose upper half 54236 modulo 5000 makes "word4236 ".
  std::string text;
  uint32_t x = 12345;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += "word" + std::to_string((x >> 16) % 5000) + ' ';
  }
  text.resize(size);
  return text;
}

// Writes `entries` to `path`, each streamed or added already deflated.
void write_archive(const std::string& path, const std::vector<Entry>& entries, bool deflated_ahead) {
  auto file = pf::fs().open_file(path, pf::OpenMode::kReplace);
  ASSERT_TRUE(file);
  ZipWriter writer(std::move(*file), 6);
  for (const Entry& entry : entries) {
    ZipEntryHeader header{entry.name, 0x6000, 0x5a21, kZipFileAttributes};
    if (deflated_ahead) {
      auto data = deflate_entry(entry.data, 6);
      ASSERT_TRUE(data);
      ASSERT_TRUE(writer.add_deflated_entry(header, *data));
      continue;
    }
    ASSERT_TRUE(writer.start_entry(header));
    // In pieces, as the file copy feeds it.
    for (size_t at = 0; at < entry.data.size(); at += 100000) {
      ASSERT_TRUE(writer.write(std::string_view(entry.data).substr(at, 100000)));
    }
    ASSERT_TRUE(writer.finish_entry());
  }
  ASSERT_TRUE(writer.finish());
}

TEST(ZipWriterTest, EntriesDeflatedAheadGiveTheStreamedBytes) {
  TempDir tmp;
  // Covers no data, a tiny entry, a name that needs the UTF-8 flag with data spanning several
  // buffers, and a long run that shrinks to very little.
  std::vector<Entry> entries = {
      {"empty.txt", ""},
      {"short.txt", "hello hello hello"},
      {"d\xC3\xA9j\xC3\xA0/large.txt", mixed_text(3 << 20)},
      {"binary.bin", std::string(700000, '\x01')},
  };
  write_archive(tmp / "streamed.zip", entries, false);
  write_archive(tmp / "ahead.zip", entries, true);
  std::string streamed = read_file(tmp / "streamed.zip");
  // Keeps the comparison below from passing on two empty or nearly empty files.
  EXPECT_GT(streamed.size(), 1000u);
  EXPECT_EQ(read_file(tmp / "ahead.zip"), streamed);
}

TEST(ZipWriterTest, DeflatedEntryOverTheLimitIsRefused) {
  TempDir tmp;
  auto file = pf::fs().open_file(tmp / "a.zip", pf::OpenMode::kReplace);
  ASSERT_TRUE(file);
  ZipWriter writer(std::move(*file), 6, 1000);
  // 1000 equal bytes deflate to far less than the limit, so it is the uncompressed size that
  // causes the refusal, and at exactly the limit.
  auto data = deflate_entry(std::string(1000, 'a'), 6);
  ASSERT_TRUE(data);
  auto added = writer.add_deflated_entry({"a.txt"}, *data);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, zip_entry_too_large(1000));
}

}  // namespace
}  // namespace nolvo::archive
