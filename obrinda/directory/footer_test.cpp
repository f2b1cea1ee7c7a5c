/*
 * Checks footers from both sides: files made by FooterWriter are compared with files put together
 * by hand, and handmade files, good and damaged, go through the reader. The helpers build the tail
 * on their own, so a mistake shared by writer and reader would still show. Most tests stay in
 * memory; the last one uses a temporary directory, because it opens files by name and looks at the
 * errors that carry the path.
 */
#include "obrinda/directory/footer.hpp"
#include "obrinda/directory/memory_sink.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "obrinda/directory/mmap_directory.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::directory {
namespace {

using nolvo::testing::TempDir;

std::string le32(std::uint32_t v) {
  std::string out;
  // The cast keeps only the low byte of each shifted value.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

std::string with_footer(std::string body, std::string_view json) {
  body += json;
  // The length is that of the JSON alone, so damaged or odd JSON still gets a tail that fits it
  // and the failure comes from the text.
  body += le32(static_cast<std::uint32_t>(json.size()));
  body += le32(kFooterMagic);
  return body;
}

common::IoResult<std::pair<Footer, common::FileSlice>> read_footer_of(std::string bytes) {
  return read_file_footer(common::file_slice_from_bytes(common::OwnedBytes::copy_of(bytes)));
}

TEST(FooterTest, JsonIsCompactInFixedOrder) {
  EXPECT_EQ(footer_to_json(Footer{core::kEngineVersion, 42}),
            R"({"version":{"major":0,"minor":26,"patch":1,"index_format_version":7},"crc":42})");
}

TEST(FooterTest, WriterAppendsFooterWithCrcOfTheBody) {
  std::string file;
  bool terminated = false;
  // With 2 bytes per write, "abc" arrives in at least two steps, and the checksum must come out as
  // if it had been one.
  auto sink = std::make_unique<MemorySink>(file, 2, SIZE_MAX, &terminated);  // partial writes
  WriteHandle handle(std::make_unique<FooterWriter>(std::move(sink)));
  ASSERT_TRUE(handle.write_all(std::string_view("abc")));
  ASSERT_TRUE(handle.terminate());
  EXPECT_TRUE(terminated);
  // Computed in a single call, as the reference for the sum the writer built up in steps.
  const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>("abc"), 3));
  std::string json = footer_to_json(Footer{core::kEngineVersion, crc});
  EXPECT_EQ(file, with_footer("abc", json));
  auto read = read_footer_of(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first.crc, crc);
  EXPECT_EQ(read->first.version, core::kEngineVersion);
  // The body handed back is the three bytes before the JSON.
  EXPECT_EQ(common::file_slice_len(read->second), 3u);
}

TEST(FooterTest, EmptyBodyHasCrcZero) {
  std::string file;
  WriteHandle handle(std::make_unique<FooterWriter>(std::make_unique<MemorySink>(file, 64, SIZE_MAX)));
  ASSERT_TRUE(handle.terminate());
  auto read = read_footer_of(file);
  ASSERT_TRUE(read);
  // With no body bytes the sum stays at its starting value, 0, and the file is a footer and
  // nothing else.
  EXPECT_EQ(read->first.crc, 0u);
  EXPECT_TRUE(common::file_slice_is_empty(read->second));
}

TEST(FooterTest, FailureWhileWritingTheFooterLeavesTheSinkUnterminated) {
  std::string file;
  bool terminated = false;
  // The sink is full after 10 bytes: the body takes 3, so the footer breaks off after 7.
  FooterWriter writer(std::make_unique<MemorySink>(file, 64, 10, &terminated));
  ASSERT_TRUE(writer.write_all(std::span(reinterpret_cast<const std::uint8_t*>("abc"), 3)));
  auto done = writer.terminate();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "disk full");
  // Terminating here would pass off a file with a torn footer as finished, so the error must come
  // back first.
  EXPECT_FALSE(terminated);
  EXPECT_EQ(file.size(), 10u);
}

TEST(FooterTest, ReadChecksInOrder) {
  // Valid JSON for the trailing text case, where one more character is expected to fail at column
  // size + 1.
  const std::string good = footer_to_json(Footer{core::kEngineVersion, 7});
  struct Case {
    std::string name;
    std::string bytes;
    common::IoErrorKind kind;
    std::string message;
  };
  // Several inputs break more than one rule, so the message shows which check comes first. The
  // wrong magic number comes with a length of 900000, and the length 50001 stands in a file of 108
  // bytes. The length 50000 is just allowed, but with its 8 extra bytes it needs 50008 in a file
  // of 1000. In the last case 4294967296 is 2^32, one more than fits, and column 38 is its last
  // digit.
  const Case cases[] = {
      {"three bytes", "abc", common::IoErrorKind::kUnexpectedEof,
       "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {"six bytes", "ab" + le32(kFooterMagic), common::IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"wrong magic and huge length", "body" + le32(900000) + le32(1336), common::IoErrorKind::kInvalidData,
       "Footer magic byte mismatch. File corrupted or index was created using old an obrinda "
       "version which is not supported anymore. Please use obrinda 0.15 or above to recreate the index."},
      {"length 50001", std::string(100, 'x') + le32(50001) + le32(kFooterMagic),
       common::IoErrorKind::kInvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index "
       "was created with a different & old version of obrinda."},
      {"length 50000 in a short file", std::string(992, 'x') + le32(50000) + le32(kFooterMagic),
       common::IoErrorKind::kUnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=50008)."},
      {"missing crc", with_footer("b", R"({"version":[0,26,1,7]})"), common::IoErrorKind::kInvalidData,
       "missing field `crc` at line 1 column 22"},
      {"missing patch", with_footer("b", R"({"version":{"major":0,"minor":1,"index_format_version":7},"crc":1})"),
       common::IoErrorKind::kInvalidData, "missing field `patch` at line 1 column 57"},
      {"truncated json", with_footer("b", R"({"version":)"), common::IoErrorKind::kUnexpectedEof,
       "EOF while parsing a value at line 1 column 11"},
      {"trailing text", with_footer("b", good + "x"), common::IoErrorKind::kInvalidData,
       "trailing characters at line 1 column " + std::to_string(good.size() + 1)},
      {"crc above u32", with_footer("b", R"({"version":[0,26,1,7],"crc":4294967296})"),
       common::IoErrorKind::kInvalidData,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
  };
  for (const Case& c : cases) {
    auto read = read_footer_of(c.bytes);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, c.kind) << c.name;
    // Messages are compared in full, columns included, so a change of wording in the JSON reader
    // shows up here too.
    EXPECT_EQ(read.error().message, c.message) << c.name;
  }
}

TEST(FooterTest, ReaderAcceptsAnyMemberOrderAndTheArrayForm) {
  // The spaces around the object belong to the text and count in its length, and the unknown
  // member "x" is skipped.
  auto reordered = read_footer_of(with_footer(
      "body", R"( {"crc": 9, "x": null, "version": {"index_format_version": 5, "patch": 3, "minor": 2, "major": 1}} )"));
  ASSERT_TRUE(reordered);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(reordered->first, (Footer{{1, 2, 3, 5}, 9}));
  // In the array form position replaces the names: the inner array is major, minor, patch and
  // format, then comes the checksum.
  auto array = read_footer_of(with_footer("body", "[[1,2,3,4],9]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->first, (Footer{{1, 2, 3, 4}, 9}));
}

TEST(FooterTest, OnlyTheLastBytesAreExamined) {
  // The body itself looks like a whole footered file; only the outer footer counts.
  std::string inner = with_footer("x", footer_to_json(Footer{{0, 1, 0, 1}, 1}));
  auto read = read_footer_of(with_footer(inner, footer_to_json(Footer{core::kEngineVersion, 2})));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first.crc, 2u);
  // The inner footer stays in the body as ordinary bytes; one call removes one footer.
  EXPECT_EQ(common::file_slice_len(read->second), inner.size());
}

TEST(FooterTest, OpenReadChecksTheIndexFormat) {
  TempDir tmp;
  auto dir = MmapDirectory::open(tmp.path());
  ASSERT_TRUE(dir);
  // Runs from one below the readable range 4 to 7 to one above it, so both edges are tested from
  // both sides.
  for (std::uint32_t format = 3; format <= 8; ++format) {
    std::string name = "f" + std::to_string(format);
    // The engine version 9.20.1 is the same in each file, so only the format can make the
    // difference. The stored checksum is simply 0, as opening does not compare it with the body.
    nolvo::testing::write_file(tmp / name, with_footer("body", footer_to_json(Footer{{9, 20, 1, format}, 0})));
    auto body = open_read_with_footer_check(*dir, name);
    if (format >= 4 && format <= 7) {
      ASSERT_TRUE(body) << format;
      EXPECT_EQ(common::read_file_slice_bytes(*body)->as_string_view(), "body");
    } else {
      ASSERT_FALSE(body) << format;
      EXPECT_EQ(body.error().kind, core::OpenReadError::Kind::kIncompatibleIndex);
      // The suggested release, 9.20.x, comes from the version in the file's own footer.
      EXPECT_EQ(core::index_incompatibility_text(*body.error().incompatibility),
                "Library version: 7, index version: " + std::to_string(format) +
                    ". Change obrinda to a version compatible with index format " +
                    std::to_string(format) + " (e.g. 9.20.x) and rebuild your project.");
    }
  }
  // The file is never opened, so the directory's own error comes through unchanged and no footer
  // is read.
  auto missing = open_read_with_footer_check(*dir, "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(), "FileDoesNotExist(\"none\")");
  // Three bytes fail the first length check, and the I/O error must now name the file.
  nolvo::testing::write_file(tmp / "short", "abc");
  auto short_file = open_read_with_footer_check(*dir, "short");
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().debug(),
            "IoError { io_error: Custom { kind: UnexpectedEof, error: \"File corrupted. The file "
            "is smaller than 4 bytes (len=3).\" }, filepath: \"short\" }");
}

}  // namespace
}  // namespace obrinda::directory
