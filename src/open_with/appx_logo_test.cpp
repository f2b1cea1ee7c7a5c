/*
 * Builds small package trees, in a temporary folder or a fake file system, and compares the URL
 * found with the URL of the file that should win. Each picture is a single pixel with its own red
 * value, so picking the wrong file gives a different URL. The cases follow the search order: data
 * folders, fixed names, sized names, then other logos.
 */
#include "src/open_with/appx_logo.hpp"

#include <gtest/gtest.h>

#include "imaging/png.hpp"
#include "platform/fake_fs.hpp"
#include "src/open_with/icon_utils.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::open_with {
namespace {

// The encoder's result is dereferenced unchecked, which relies on a 1x1 picture with its four
// bytes being encodable.
std::string png_of(uint8_t red) {
  std::vector<uint8_t> rgba{red, 0, 0, 255};
  return *imaging::encode_png_rgba(1, 1, rgba);
}

class AppxLogo : public ::testing::Test {
 protected:
  // Passes both folders explicitly, so the variables of the machine running the test play no part.
  std::optional<std::string> logo(std::string_view name) {
    return load_appx_logo_data_url(name, dir_ / "local", dir_ / "programs");
  }
  std::optional<std::string> url_of(const std::string& path) { return image_file_to_data_url(path); }

  testing::TempDir dir_;
};

// AppList.png stands before Logo.png in the candidate list, so it wins although it is written
// second.
TEST_F(AppxLogo, PackageDataFolderInCandidateOrder) {
  std::string state = dir_ / "local/Packages/Pkg_x1/LocalState";
  testing::write_file(state + "/Logo.png", png_of(1));
  testing::write_file(state + "/AppList.png", png_of(2));
  EXPECT_EQ(logo("Pkg_x1!App"), url_of(state + "/AppList.png"));
  // Matched without regard to case when the name only contains the family.
  EXPECT_EQ(logo("pkg_X1!App"), url_of(state + "/AppList.png"));
}

// AppList.png is chosen by name alone and fails to convert. The two valid pictures, one beside it
// and one among the installed packages, must not be used instead.
TEST_F(AppxLogo, FirstFoundFileThatIsNoPngEndsTheSearch) {
  std::string state = dir_ / "local/Packages/Pkg_x1/LocalState";
  testing::write_file(state + "/AppList.png", "\xFF\xD8\xFF\xE0 a JPEG");
  testing::write_file(state + "/Logo.png", png_of(1));
  testing::write_file(dir_ / "programs/WindowsApps/Pkg_x1_1.0/Assets/Logo.png", png_of(3));
  EXPECT_EQ(logo("Pkg_x1!App"), std::nullopt);
}

// The fake file system makes the listing order predictable, which a real folder does not promise.
// Neither name is among the eight candidates or holds "44x44" or "scale-100", so only the last
// pass can pick one.
TEST(AppxLogoAssets, SecondPassTakesTheFirstLogoInListingOrder) {
  platform::FakeFileSystem fake;
  fake.add_dir("/local/Packages");
  fake.add_file("/programs/WindowsApps/Pkg_x1_1.0_x64/Assets/StoreLogo.scale-200.png", png_of(4));
  fake.add_file("/programs/WindowsApps/Pkg_x1_1.0_x64/Assets/SmallLogo.targetsize-44.png", png_of(5));
  platform::ScopedFileSystem scoped(fake);
  std::optional<std::string> found = load_appx_logo_data_url("Pkg_x1!App", "/local", "/programs");
  EXPECT_EQ(found, image_file_to_data_url("/programs/WindowsApps/Pkg_x1_1.0_x64/Assets/StoreLogo.scale-200.png"));
  // Also guards the line above: if conversion failed everywhere, all three values would be empty
  // and this check would fail.
  EXPECT_NE(found, image_file_to_data_url("/programs/WindowsApps/Pkg_x1_1.0_x64/Assets/SmallLogo.targetsize-44.png"));
}

TEST_F(AppxLogo, InstalledAssetsPreferSizedNamesAndMatchFamilyParts) {
  std::string assets = dir_ / "programs/WindowsApps/Pkg_x1_1.0_x64/Assets";
  testing::write_file(assets + "/StoreLogo.scale-200.png", png_of(4));
  testing::write_file(assets + "/Tile44x44Logo.png", png_of(6));
  EXPECT_EQ(logo("Pkg_x1!App"), url_of(assets + "/Tile44x44Logo.png"));
  // The part of the family before "_" also matches; a family without "_" only as a whole.
  EXPECT_EQ(logo("Pkg_other!App"), url_of(assets + "/Tile44x44Logo.png"));
  // "Pkg" has no underscore, but as a whole it is part of the folder name.
  EXPECT_EQ(logo("Pkg!App"), url_of(assets + "/Tile44x44Logo.png"));
  EXPECT_EQ(logo("Other!App"), std::nullopt);
  // Neither "Zzz_x1" nor "Zzz" is in the folder name; the shared part after the underscore does
  // not count.
  EXPECT_EQ(logo("Zzz_x1!App"), std::nullopt);
}

TEST_F(AppxLogo, WithoutLocalAppDataNothingEvenWhenInstalledHasOne) {
  testing::write_file(dir_ / "programs/WindowsApps/Pkg_x1/Assets/Logo.png", png_of(1));
  EXPECT_EQ(load_appx_logo_data_url("Pkg_x1!App", std::nullopt, dir_ / "programs"), std::nullopt);
  // A folder that is given but does not exist only skips the first stage, so the installed logo is
  // found.
  EXPECT_TRUE(load_appx_logo_data_url("Pkg_x1!App", dir_ / "missing", dir_ / "programs"));
}

}  // namespace
}  // namespace nolvo::open_with
