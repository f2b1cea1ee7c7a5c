/*
 * Pins down the request rules through small tables of inputs and expected results. Path resolution
 * runs against a real temporary tree, with files inside and beside the share and a symlink leading
 * out of it; the other tests mostly need no files. Statuses are compared exactly, so a change from
 * 403 to 404 fails a case.
 */
#include "src/lan_share/internal/request_rules.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.hpp"

namespace nolvo::lan_share {
namespace {

namespace stdfs = std::filesystem;

// Builds a fresh tree for each test. `dir` is a member, so it exists before SetUp fills it and
// sets `root`.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir / "share/docs/a.txt", "a");
    testing::write_file(dir / "secret.txt", "s");
    // "share2" begins with the text "share", so a containment check by plain string prefix would
    // wrongly accept it.
    testing::write_file(dir / "share2/b.txt", "b");
    // "%41" is the encoding of 'A'; a second decoding would look for "100A.txt" instead of this
    // file.
    testing::write_file(dir / "share/100%41.txt", "p");
    // Points at the share's parent, so "out/secret.txt" looks like a path inside the share but
    // resolves to the file beside it.
    stdfs::create_directory_symlink(dir.path(), dir / "share/out");
    root = dir / "share";
  }
  // Expected paths go through the same kind of resolution as the results, since the temporary
  // directory may itself be reached through a symlink.
  std::string canonical(const std::string& p) { return stdfs::canonical(p).string(); }

  testing::TempDir dir;
  std::string root;
};

TEST_F(ResolveTest, InsideTheShare) {
  EXPECT_EQ(resolve_share_request_path(root, "docs/a.txt"), ResolvedPath(canonical(dir / "share/docs/a.txt")));
  EXPECT_EQ(resolve_share_request_path(root, std::nullopt), ResolvedPath(canonical(root)));
  EXPECT_EQ(resolve_share_request_path(root, ""), ResolvedPath(canonical(root)));
  EXPECT_EQ(resolve_share_request_path(root, "docs/../docs/a.txt"), ResolvedPath(canonical(dir / "share/docs/a.txt")));
  // Decoded once by the server layer only: the name with a '%' stays reachable.
  EXPECT_EQ(resolve_share_request_path(root, "100%41.txt"), ResolvedPath(canonical(dir / "share/100%41.txt")));
  // No such file was written, so a success here would mean the name was matched in some other way
  // than byte for byte.
  EXPECT_EQ(resolve_share_request_path(root, "100A.txt"), ResolvedPath(std::unexpected(404)));
}

TEST_F(ResolveTest, OutsideTheShare) {
  // Pairs of existing and missing targets show the order of the checks: outside the share, an
  // existing file gives 403 and a missing one 404. Invalid UTF-8 gives 400 before the file system
  // is asked.
  const std::pair<std::string, int> cases[] = {
      {"../secret.txt", 403},
      {"../missing.txt", 404},
      {dir / "secret.txt", 403},
      {dir / "missing.txt", 404},
      {"out/secret.txt", 403},
      {"out", 403},
      {"../share2/b.txt", 403},
      {"../share2", 403},
      {"..\\secret.txt", 404},  // '\' is an ordinary character
      {"docs/\xFF", 400},
  };
  for (const auto& [relative, status] : cases) {
    EXPECT_EQ(resolve_share_request_path(root, relative), ResolvedPath(std::unexpected(status))) << relative;
  }
}

TEST_F(ResolveTest, DeletedRootIsNotFound) {
  // The fixture has already set `root`, so the path is well formed but no longer names anything.
  stdfs::remove_all(root);
  EXPECT_EQ(resolve_share_request_path(root, std::nullopt), ResolvedPath(std::unexpected(404)));
}

TEST(ShareDisplayName, FinalComponentOrShared) {
  EXPECT_EQ(share_display_name("/srv/Photos"), "Photos");
  EXPECT_EQ(share_display_name("/srv/Photos/"), "Photos");
  // The canonical form of "/" has no last component either, so both lookups come up empty and the
  // fixed name is used.
  EXPECT_EQ(share_display_name("/"), "Shared");
  // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(share_display_name("/srv/\xFF"), "\xEF\xBF\xBD");
}

TEST(ParseByteRange, Ranges) {
  // Expected values assume a size of 100, so the last valid offset is 99. An end past it is
  // clamped ("90-500" gives 90 to 99), but one that overflows 64 bits drops the whole range, and a
  // start of 100 does too.
  const std::pair<const char*, std::optional<ByteRange>> cases[] = {
      {"bytes=0-49", ByteRange{0, 49}},   {"bytes=50-", ByteRange{50, 99}},  {"bytes=-20", ByteRange{80, 99}},
      {"bytes=-200", ByteRange{0, 99}},   {"bytes=90-500", ByteRange{90, 99}}, {"bytes=+5-6", ByteRange{5, 6}},
      {"bytes= 10 - 20", ByteRange{10, 20}}, {"bytes=99-99", ByteRange{99, 99}},
      {"bytes=100-", std::nullopt},       {"bytes=5-4", std::nullopt},       {"bytes=-0", std::nullopt},
      {"bytes=-", std::nullopt},          {"bytes=0-1,5-6", std::nullopt},   {"Bytes=0-1", std::nullopt},
      {"bytes=a-b", std::nullopt},        {"items=0-1", std::nullopt},       {"", std::nullopt},
      {"bytes=0-\x80", std::nullopt},     {"bytes=1", std::nullopt},         {"bytes=++1-2", std::nullopt},
      {"bytes=0-99999999999999999999", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(parse_byte_range(header, 100), expected) << header;
  }
  EXPECT_EQ(parse_byte_range(std::nullopt, 100), std::nullopt);
  // With size 0 even the first byte is out of reach, and a suffix has nothing to count back from.
  EXPECT_EQ(parse_byte_range("bytes=0-0", 0), std::nullopt);
  EXPECT_EQ(parse_byte_range("bytes=-5", 0), std::nullopt);
}

TEST(ContentDisposition, PercentEncodesTheName) {
  // Encoding works per byte, not per character: é is the two bytes C3 A9 and becomes "%C3%A9".
  EXPECT_EQ(build_inline_content_disposition("R\xC3\xA9sum\xC3\xA9 2024.pdf"),
            "inline; filename*=UTF-8''R%C3%A9sum%C3%A9%202024.pdf");
  EXPECT_EQ(build_inline_content_disposition(""), "inline; filename*=UTF-8''");
  // Line breaks, quotes and ';' have a meaning in a header, so they must come out encoded; "~_-."
  // stays as it is.
  EXPECT_EQ(build_inline_content_disposition("a\r\n\"b\";~_-."), "inline; filename*=UTF-8''a%0D%0A%22b%22%3B~_-.");
}

TEST(MediaType, ByExtension) {
  // Covers the edges of the last dot: after "a.tar.Gz" only "gz" counts, "notes." has an empty
  // extension, and the dot in "x.mp4/name" belongs to a directory.
  const std::pair<const char*, const char*> cases[] = {
      {"/m/clip.MP4", "video/mp4"},        {"/m/README", "application/octet-stream"},
      {"/m/notes.", "application/octet-stream"}, {"/m/.mp4", "application/octet-stream"},
      {"/m/a.ts", "video/vnd.dlna.mpeg-tts"}, {"/m/a.m4a", "audio/m4a"},
      {"/m/a.opus", "audio/ogg"},          {"/m/a.wav", "audio/wav"},
      {"/m/a.ico", "image/x-icon"},        {"/m/a.exe", "application/octet-stream"},
      {"/m/a.md", "text/markdown"},        {"/m/a.tar.Gz", "application/gzip"},
      {"/m/a.JpEg", "image/jpeg"},         {"/m/a.\xFF", "application/octet-stream"},
      {"/m/x.mp4/name", "application/octet-stream"}, {"/m/a.unknownext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(media_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace nolvo::lan_share
