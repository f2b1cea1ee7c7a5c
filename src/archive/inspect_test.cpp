/*
 * Builds small archives in a temporary directory, runs the archive check on them and compares the
 * outcome as text, either the JSON of the result or the error message. Raw fixtures supply names
 * and header fields directly, while encrypted archives come from libzip or the zip command, so a
 * shell with that command must be available.
 */
#include "src/archive/inspect.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>

#include "src/archive/zip_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::archive {
namespace {

using nolvo::testing::TempDir;

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// prints the message.
std::string check_json(const std::string& path) {
  auto result = check_archive(path);
  if (!result) return "error: " + result.error().message;
  return to_json(*result).dump();
}

// A fixture that cannot be written yields a string that matches no expected JSON, so the calling
// test fails.
std::string check_names(const std::vector<std::string>& names) {
  TempDir dir;
  std::vector<testing::RawZipEntry> entries;
  for (const std::string& name : names) entries.push_back({.name = name, .data = "x"});
  std::string path = dir / "a.zip";
  if (!testing::write_raw_zip(path, entries)) return "fixture failed";
  return check_json(path);
}

TEST(CheckArchive, EncodingDetection) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string json;
  };
  // In the shift_jis row plain.txt is valid UTF-8 and is not sampled, so the two other names make
  // a full score of 20.
  const Case cases[] = {
      {"utf-8", {"readme.txt", "caf\xC3\xA9/men\xC3\xBC.txt"},
       R"({"encrypted":false,"encodingUndetermined":false,"detectedEncoding":null})"},
      {"shift_jis", {"\x83\x65\x83\x58\x83\x67.txt", "\x93\xFA\x96\x7B/", "plain.txt"},
       R"({"encrypted":false,"encodingUndetermined":true,"detectedEncoding":"shift_jis"})"},
      // Latin letters fit every single-byte code page, and no CJK one: the first in table order.
      {"latin", {"caf\xE9.txt", "\xC5ngstr\xF6m"},
       R"({"encrypted":false,"encodingUndetermined":true,"detectedEncoding":"Windows-1258"})"},
      // A NUL byte fails every label.
      {"nothing fits", {"caf\xE9.txt", std::string("\xE9\0x", 3)},
       R"({"encrypted":false,"encodingUndetermined":true,"detectedEncoding":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_names(c.names), c.json);
  }
}

TEST(CheckArchive, CandidateLabels) {
  ASSERT_EQ(candidate_encoding_labels().size(), 16u);
  EXPECT_EQ(candidate_encoding_labels()[0], "shift_jis");
  EXPECT_EQ(candidate_encoding_labels()[9], "IBM437");
  EXPECT_EQ(candidate_encoding_labels()[15], "macintosh");
  // A sample that only a later label fits.
  std::vector<std::string> greek = {"\xE1\xE2\xE3 \xD3"};
  EXPECT_EQ(detect_name_encoding(greek), std::optional<std::string>("Windows-1258"));
  // With no names both the full and the best score are 0, which must give no label.
  EXPECT_EQ(detect_name_encoding(std::vector<std::string>{}), std::nullopt);
}

TEST(CheckArchive, EncryptedEntries) {
  TempDir dir;
  std::string aes = dir / "aes.zip";
  ASSERT_TRUE(testing::write_libzip_zip(
      aes, {{.name = "open.txt", .data = "o"},
            {.name = "secret.txt", .data = "s", .encryption = ZIP_EM_AES_256, .password = "pw"}}));
  EXPECT_EQ(check_json(aes), R"({"encrypted":true,"encodingUndetermined":false,"detectedEncoding":null})");

  nolvo::testing::write_file(dir / "src/\x83\x65.txt", "data");
  // The archive is written one level up, so the glob does not pick it up, and running inside src
  // keeps that folder out of the entry name.
  std::string command = "cd '" + dir.path() + "/src' && zip -q -P pw ../trad.zip *";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The only entry is encrypted, so its legacy name is never examined.
  EXPECT_EQ(check_json(dir / "trad.zip"), R"({"encrypted":true,"encodingUndetermined":false,"detectedEncoding":null})");
}

TEST(CheckArchive, SamplingStopsOnceEverythingIsKnown) {
  TempDir dir;
  std::string path = dir / "many.zip";
  // An encrypted first entry, then legacy names; entry 40 would fail to open if it were reached.
  std::vector<testing::RawZipEntry> entries;
  // Flag bit 0 alone marks the entry as encrypted; its data is plain.
  entries.push_back({.name = "locked", .data = "x", .flags = 1});
  // These take indexes 1 to 40. The sample is full after index 32, so the scan stops at index 33,
  // before the last entry at 41.
  for (int i = 0; i < 40; ++i) entries.push_back({.name = "\x83\x65" + std::to_string(i), .data = "x"});
  entries.push_back({.name = "late", .data = "x", .method = 98});  // PPMd
  ASSERT_TRUE(testing::write_raw_zip(path, entries));
  EXPECT_EQ(check_json(path), R"({"encrypted":true,"encodingUndetermined":true,"detectedEncoding":"shift_jis"})");

  // Without the encrypted entry the scan reaches it and fails.
  entries.erase(entries.begin());
  // The sample still fills up, but encrypted stays false, so the scan goes on to the last entry,
  // now at index 40, and its error replaces the findings so far.
  ASSERT_TRUE(testing::write_raw_zip(path, entries));
  EXPECT_EQ(check_json(path), "error: Failed to read entry: Compression method not supported");
}

TEST(CheckArchive, OpenFailures) {
  TempDir dir;
  EXPECT_EQ(check_json(dir / "none.zip"),
            "error: Failed to open archive: The system cannot find the file specified. (os error 2)");
  // The file exists but its content is no archive, which selects the other error prefix.
  nolvo::testing::write_file(dir / "bad.zip", "not a zip");
  EXPECT_EQ(check_json(dir / "bad.zip"), "error: Failed to read archive: Not a zip archive");
}

}  // namespace
}  // namespace nolvo::archive
