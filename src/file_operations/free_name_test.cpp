/*
 * Checks how a taken path is turned into a free one, against entries made in a temporary
 * directory. The first test runs a table of names through one helper, the second varies the
 * fallback stem and extension, the first number and the bound, and the third covers the variant
 * that can return an error.
 */
#include "src/file_operations/free_name.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

std::string next(const std::string& path) { return next_available_path(path, 1, "fallback", std::nullopt, false, 0); }

TEST(FreeName, NamesAfterTheRule) {
  testing::TempDir dir;
  for (const char* name : {"report.txt", "report (1).txt", ".gitignore", "archive.tar.gz", "notes."}) {
    testing::write_file(dir / name, "");
  }
  ::mkdir((dir / "my.photos").c_str(), 0755);
  ::symlink("nowhere", (dir / "dangling.txt").c_str());
  ::symlink("nowhere", (dir / "dangling (1).txt").c_str());
  struct Case {
    const char* name;
    const char* expected;
  };
  // Numbering goes before the last dot and skips taken numbers: report.txt and report (1).txt both
  // exist, so 2 is next. A leading dot starts no extension, and directories are split like files.
  const Case cases[] = {
      {"free.txt", "free.txt"},
      {"report.txt", "report (2).txt"},
      {".gitignore", ".gitignore (1)"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"my.photos", "my (1).photos"},
      {"notes.", "notes (1)."},
      // A dangling link occupies its name.
      {"dangling.txt", "dangling (2).txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(next(dir / c.name), dir / c.expected) << c.name;
}

TEST(FreeName, FallbacksStartAndBound) {
  testing::TempDir dir;
  testing::write_file(dir / "clip", "");
  testing::write_file(dir / "bad\xff.png", "");
  EXPECT_EQ(next_available_path(dir / "clip", 1, "clipboard-image", "png", false, 0), dir / "clip (1).png");
  // The byte 0xff is not valid UTF-8, so the stem gives way to the fallback while .png is kept.
  EXPECT_EQ(next_available_path(dir / "bad\xff.png", 1, "file", std::nullopt, false, 0), dir / "file (1).png");

  testing::write_file(dir / "setup.exe", "");
  EXPECT_EQ(next_available_path(dir / "setup.exe", 2, "download", std::nullopt, true, 1000), dir / "setup (2).exe");
  for (int n = 2; n < 1000; ++n) testing::write_file(dir / fmt::format("setup ({}).exe", n), "");
  // Numbers 2 to 999 are now taken and the bound 1000 is itself not tried, so the occupied path
  // comes back unchanged; the unbounded call below reaches 1000.
  EXPECT_EQ(next_available_path(dir / "setup.exe", 2, "download", std::nullopt, true, 1000), dir / "setup.exe");
  EXPECT_EQ(next_available_path(dir / "setup.exe", 2, "download", std::nullopt, false, 0), dir / "setup (1000).exe");
}

TEST(FreeName, UniquePathBeside) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "");
  EXPECT_EQ(unique_path_beside(dir / "a.txt"), dir / "a (1).txt");
  EXPECT_EQ(unique_path_beside(dir / "b.txt"), dir / "b.txt");
  EXPECT_EQ(unique_path_beside("/").error().message, "No parent directory");
  EXPECT_EQ(unique_path_beside(dir / "x/..").error().message, "Invalid destination file name");
}

}  // namespace
}  // namespace nolvo::file_operations
