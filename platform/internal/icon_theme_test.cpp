/*
 * Builds small icon themes in a temporary folder and checks IconThemeLookup by the paths it picks,
 * then the file icon provider by the pixels it returns. The fixture writes index.theme files and
 * solid PNGs under one root, and found() runs a fresh lookup starting at Mine for each query. The
 * settings test stands apart and steers the XDG variables instead.
 */
#include "platform/internal/icon_theme.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "imaging/png.hpp"
#include "platform/file_icons.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

// Themes under one icon root: Mine (inherits hicolor and Parent, in that order), Parent, hicolor.
class IconThemeTest : public ::testing::Test {
 protected:
  IconThemeTest() : root_(dir_ / "share/icons") {
    // The 32-pixel folder (16 at scale 2) is listed after the 48-pixel one, so taking the first
    // folder that is large enough would give a wrong answer.
    theme("Mine", "hicolor, Parent", {{"16x16/mimetypes", 16, 1}, {"48x48/mimetypes", 48, 1}, {"16x16@2/m", 16, 2}});
    theme("Parent", "", {{"32x32/mimetypes", 32, 1}});
    theme("hicolor", "", {{"256x256/apps", 256, 1}});
    icon("Mine/16x16/mimetypes/doc.png", 16, 200);
    icon("Mine/48x48/mimetypes/doc.png", 48, 201);
    icon("Mine/16x16@2/m/doc.png", 32, 202);
    icon("Mine/16x16/mimetypes/doc-symbolic.png", 16, 9);
    icon("Mine/16x16/mimetypes/generic.png", 16, 1);
    icon("Parent/32x32/mimetypes/specific.png", 32, 2);
    icon("hicolor/256x256/apps/last.png", 256, 3);
    testing::write_file(root_ + "/Mine/48x48/mimetypes/outside.svg", "<svg/>");
  }

  struct DirSpec {
    std::string name;
    int size;
    int scale;
  };

  void theme(const std::string& name, const std::string& inherits, const std::vector<DirSpec>& dirs) {
    std::string index = "[Icon Theme]\nName=" + name + "\nInherits=" + inherits + "\nDirectories=";
    for (const DirSpec& d : dirs) index += d.name + ",";
    index += "../escape\n";
    for (const DirSpec& d : dirs) {
      index += "\n[" + d.name + "]\nSize=" + std::to_string(d.size) + "\nScale=" + std::to_string(d.scale) +
               "\nType=Fixed\n";
    }
    // The outside folder gets a valid size, so its ".." is the one reason for load to drop it.
    index += "\n[../escape]\nSize=20\n";
    testing::write_file(root_ + "/" + name + "/index.theme", index);
  }

  // A square PNG whose red channel tells the files apart.
  void icon(const std::string& relative, uint32_t side, uint8_t red) {
    imaging::RgbaImage image{side, side, {}};
    for (uint32_t i = 0; i < side * side; ++i) image.rgba.insert(image.rgba.end(), {red, 0, 0, 255});
    testing::write_file(root_ + "/" + relative, *imaging::encode_png_rgba(image));
  }

  std::string found(std::vector<std::string> names, uint32_t size) {
    IconThemeLookup lookup({root_}, "Mine");
    std::optional<std::string> file = lookup.find_png(names, size);
    // Drops the root and its slash; an empty string stands for nothing found.
    return file ? file->substr(root_.size() + 1) : "";
  }

  // Has to stay declared before root_, whose initialiser uses it.
  testing::TempDir dir_;
  std::string root_;
};

TEST_F(IconThemeTest, ChainFollowsInheritsWithHicolorLast) {
  EXPECT_EQ(IconThemeLookup({root_}, "Mine").chain(), (std::vector<std::string>{"Mine", "Parent", "hicolor"}));
  // A theme that no root has adds nothing, leaving the hicolor fallback.
  EXPECT_EQ(IconThemeLookup({root_}, "Absent").chain(), (std::vector<std::string>{"hicolor"}));
  // The name with a slash is refused, and hicolor is found in the second root as the first does
  // not exist.
  EXPECT_EQ(IconThemeLookup({dir_ / "none", root_}, "../Mine").chain(), (std::vector<std::string>{"hicolor"}));
}

TEST_F(IconThemeTest, SmallestSizeAtLeastTheRequestElseTheLargest) {
  EXPECT_EQ(found({"doc"}, 8), "Mine/16x16/mimetypes/doc.png");
  EXPECT_EQ(found({"doc"}, 16), "Mine/16x16/mimetypes/doc.png");
  EXPECT_EQ(found({"doc"}, 17), "Mine/16x16@2/m/doc.png");  // scale 2: 32 pixels
  // 16 gives way to 48, and 32 is then too small to replace it.
  EXPECT_EQ(found({"doc"}, 33), "Mine/48x48/mimetypes/doc.png");
  // No folder of the theme reaches 256, so its largest wins.
  EXPECT_EQ(found({"doc"}, 256), "Mine/48x48/mimetypes/doc.png");
}

TEST_F(IconThemeTest, ThemesOuterNamesInnerSymbolicSkippedPngOnly) {
  // The first name exists only in Parent, yet Mine is searched for both names before Parent is
  // tried.
  EXPECT_EQ(found({"specific", "generic"}, 16), "Mine/16x16/mimetypes/generic.png");
  EXPECT_EQ(found({"specific"}, 16), "Parent/32x32/mimetypes/specific.png");
  EXPECT_EQ(found({"doc-symbolic", "doc"}, 16), "Mine/16x16/mimetypes/doc.png");
  EXPECT_EQ(found({"last"}, 16), "hicolor/256x256/apps/last.png");
  // None qualifies: the first exists only as SVG, the second nowhere, and the third contains
  // slashes.
  EXPECT_EQ(found({"outside", "missing", "../Mine/16x16/mimetypes/doc"}, 48), "");
  // A pipe under an icon's name is passed over, never opened.
  ASSERT_EQ(::mkfifo((root_ + "/Mine/16x16/mimetypes/piped.png").c_str(), 0644), 0);
  EXPECT_EQ(found({"piped", "generic"}, 16), "Mine/16x16/mimetypes/generic.png");
}

TEST_F(IconThemeTest, ProviderScalesTheChosenIconToTheSize) {
  testing::write_file(dir_ / "files/a.txt", "x");
  // text/plain names "text-plain" first and "text-x-generic" as its generic icon.
  icon("Parent/32x32/mimetypes/text-x-generic.png", 32, 77);
  std::unique_ptr<FileIconProvider> provider = make_themed_file_icon_provider({root_}, "Mine");
  // No theme here has text-plain.png, so the 32-pixel generic icon is scaled down to 20; its
  // single colour lets the red value 77 survive scaling.
  FileIconResult icon = provider->get_file_icon(dir_ / "files/a.txt", 20);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 20u);
  EXPECT_EQ(icon->height, 20u);
  EXPECT_EQ(icon->rgba.size(), 20u * 20 * 4);
  EXPECT_EQ(icon->rgba[0], 77);
  EXPECT_EQ(provider->get_file_icon(dir_ / "files", 16).error(), FileIconFailure::kFailed);  // no "folder"
  EXPECT_EQ(provider->get_file_icon(dir_ / "files/a.txt", 0).error(), FileIconFailure::kInvalidSize);
  // An absent file is reported differently from the existing folder above, which merely has no
  // icon.
  EXPECT_EQ(provider->get_file_icon(dir_ / "files/b.txt", 16).error(), FileIconFailure::kNotFound);
}

TEST(IconThemeSettings, ThemeNameAndSearchRootsFromTheXdgFolders) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  testing::ScopedEnv data("XDG_DATA_HOME", dir / "data");
  testing::ScopedEnv dirs("XDG_DATA_DIRS", "/opt/share:relative:/usr/share");
  // No settings file exists yet, so the default applies.
  EXPECT_EQ(configured_icon_theme(), "Adwaita");
  testing::write_file(dir / "config/gtk-3.0/settings.ini",
                      "[Settings]\ngtk-theme-name=X\ngtk-icon-theme-name = Papirus\n");
  EXPECT_EQ(configured_icon_theme(), "Papirus");
  testing::write_file(dir / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=../etc\n");
  EXPECT_EQ(configured_icon_theme(), "Adwaita");
  // The entry without a leading slash is left out, and the user's data folder comes first.
  EXPECT_EQ(icon_search_roots(),
            (std::vector<std::string>{dir / "data/icons", "/opt/share/icons", "/usr/share/icons"}));
}

}  // namespace
}  // namespace nolvo::platform
