/*
 * Checks how icon names are derived from a file name, how the real provider renders them, and how
 * the scripted fake answers. The real-provider test works on a temporary folder and needs an
 * installed icon theme and MIME database.
 */
#include "platform/file_icons.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(IconNames, ContentTypeByNameFolderAndUnknownExecutables) {
  // An upper-case extension must match as well, and in the next line a known type wins although
  // `executable` holds.
  EXPECT_TRUE(has(icon_names_for("report.PDF", false, false), "application-pdf"));
  EXPECT_TRUE(has(icon_names_for("notes.pdf", false, true), "application-pdf"));
  EXPECT_EQ(icon_names_for("anything.pdf", true, false), (std::vector<std::string>{"folder"}));
  EXPECT_EQ(icon_names_for("tool", false, true), (std::vector<std::string>{"application-x-executable"}));
  EXPECT_FALSE(has(icon_names_for("blob", false, false), "application-x-executable"));
}

// The installed themes (adwaita-icon-theme, hicolor-icon-theme, shared-mime-info).
TEST(RealFileIconProvider, IconsOfFilesAndFoldersAtTheAskedSize) {
  testing::TempDir dir;
  testing::write_file(dir / "report.PDF", "%PDF");
  // The literal is split because a hex escape takes every hex digit after it, and 'E' is one.
  testing::write_file(dir / "tool", "\x7f" "ELF");
  ASSERT_EQ(::chmod((dir / "tool").c_str(), 0755), 0);
  FileIconProvider& provider = real_file_icon_provider();
  for (std::string path : {dir / "report.PDF", dir.path(), dir / "tool"}) {
    for (uint16_t size : {8, 32, 300}) {
      FileIconResult icon = provider.get_file_icon(path, size);
      // Ends the test on failure, before the result is dereferenced.
      ASSERT_TRUE(icon) << path << " at " << size;
      EXPECT_EQ(icon->width, size);
      EXPECT_EQ(icon->height, size);
      // Four bytes a pixel: size 300 gives 360000.
      EXPECT_EQ(icon->rgba.size(), size_t{size} * size * 4);
    }
  }
  EXPECT_EQ(provider.get_file_icon(dir / "report.PDF", 0).error(), FileIconFailure::kInvalidSize);
  EXPECT_EQ(provider.get_file_icon(dir / "missing.pdf", 16).error(), FileIconFailure::kNotFound);
}

TEST(FakeFileIconProvider, AnswersWhatWasSetAndCounts) {
  FakeFileIconProvider fake;
  fake.set("/a", imaging::RgbaImage{1, 1, {1, 2, 3, 4}});
  EXPECT_TRUE(fake.get_file_icon("/a", 16));
  EXPECT_EQ(fake.get_file_icon("/b", 16).error(), FileIconFailure::kFailed);
  // The unscripted "/b" counts too.
  EXPECT_EQ(fake.calls(), 2);
}

}  // namespace
}  // namespace nolvo::platform
