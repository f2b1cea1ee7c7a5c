/*
 * Checks the loader that turns a file's icon into a PNG data URL, with a scripted provider in
 * place of the system's. A test scripts an answer for a path, asks the loader, and compares the
 * picture or the exact error text. The provider's call count shows whether a request was refused
 * before the provider was reached. The loader remembers some failed paths, so the order of
 * requests within a test matters.
 */
#include "src/system_icons/icon_loader.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "imaging/png.hpp"
#include "platform/fake_fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::system_icons {
namespace {

using platform::FileIconFailure;

// Four bytes a pixel: square(2) holds 2 * 2 * 4 = 16 bytes. The size_t operand widens the product
// before it can overflow 32 bits.
imaging::RgbaImage square(uint32_t side) { return {side, side, std::vector<uint8_t>(size_t{side} * side * 4, 0x40)}; }

class IconLoaderTest : public ::testing::Test {
 protected:
  IconLoaderTest() {
    testing::write_file(dir_ / "a.txt", "x");
    testing::write_file(dir_ / "B.txt", "x");
    // B.txt exists but gets no answer here, so asking for its icon fails until a test scripts one.
    provider_.set(dir_ / "a.txt", square(16));
  }
  testing::TempDir dir_;
  platform::FakeFileIconProvider provider_;
  IconLoader loader_{provider_};
};

TEST_F(IconLoaderTest, SixteenPixelIconBecomesAPngDataUrl) {
  Result<std::string> url = loader_.load_icon_data_url(dir_ / "a.txt", 16);
  ASSERT_TRUE(url) << url.error().message;
  ASSERT_TRUE(url->starts_with("data:image/png;base64,"));
  // The prefix is 22 characters long, so what follows is the Base64 text alone.
  Result<imaging::RgbaImage> png = imaging::decode_png_rgba(*base64_decode(url->substr(22)));
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, square(16));
}

TEST_F(IconLoaderTest, UnusablePathsAreRefusedWithoutAskingTheProvider) {
  for (std::string path : {std::string("a.txt"), dir_ / "none.txt", std::string("shell:Desktop"),
                           std::string("::{20D04FE0}"), std::string("https://x/a.txt"), std::string("")}) {
    EXPECT_EQ(loader_.load_icon_data_url(path, 16).error().message, "Unsupported shell icon path") << path;
  }
  EXPECT_EQ(provider_.calls(), 0);
}

TEST_F(IconLoaderTest, SizeZeroIsNotRemembered) {
  provider_.set(dir_ / "a.txt", std::unexpected(FileIconFailure::kInvalidSize));
  EXPECT_EQ(loader_.load_icon_data_url(dir_ / "a.txt", 0).error().message, "Invalid icon size");
  provider_.set(dir_ / "a.txt", square(8));
  EXPECT_TRUE(loader_.load_icon_data_url(dir_ / "a.txt", 8));
}

TEST_F(IconLoaderTest, AFailedPathIsRefusedAtEverySizeAfterwards) {
  EXPECT_EQ(loader_.load_icon_data_url(dir_ / "B.txt", 16).error().message, "Failed to get icon");
  provider_.set(dir_ / "B.txt", square(16));
  // Size 0 gets the same refusal and no size error, so a remembered path is turned away whatever
  // size comes with it.
  for (uint16_t size : {16, 32, 0}) {
    EXPECT_EQ(loader_.load_icon_data_url(dir_ / "B.txt", size).error().message, "Unsupported shell icon path");
  }
  EXPECT_EQ(provider_.calls(), 1);
  // POSIX keeps the case: another name is another path.
  testing::write_file(dir_ / "b.txt", "x");
  // The provider's failure, not the refusal, shows that the entry for B.txt does not cover b.txt.
  EXPECT_EQ(loader_.load_icon_data_url(dir_ / "b.txt", 16).error().message, "Failed to get icon");
}

TEST_F(IconLoaderTest, ProviderAnswersAreChecked) {
  struct Case {
    platform::FileIconResult answer;
    std::string error;
  };
  // 0x10000 * 0x4000 pixels of 4 bytes make 2^32 bytes, one more than 32 bits can count. A 4 x 4
  // picture needs 64 bytes, so 63 is one short.
  for (const Case& c : std::vector<Case>{
           {std::unexpected(FileIconFailure::kNotFound), "Path does not exist"},
           {imaging::RgbaImage{0, 4, {}}, "Invalid icon dimensions"},
           {imaging::RgbaImage{0x10000, 0x4000, {}}, "Icon dimensions overflow"},
           {imaging::RgbaImage{4, 4, std::vector<uint8_t>(63)}, "Unexpected icon pixel buffer length"},
       }) {
    provider_.set(dir_ / "a.txt", c.answer);
    EXPECT_EQ(loader_.load_icon_data_url(dir_ / "a.txt", 16).error().message, c.error);
  }
  provider_.set(dir_ / "a.txt", square(2));
  EXPECT_TRUE(loader_.load_icon_data_url_or_none(dir_ / "a.txt", 16));  // none of those was remembered
}

// The Windows policy on a scripted file system that holds Windows paths.
TEST(IconLoaderWindows, SlashesBecomeBackslashesAndFailuresAreRememberedInLowerCase) {
  platform::FakeFileSystem fs;
  fs.add_file("C:\\Windows\\notepad.exe");
  // Both spellings of bad.exe exist, so the second one cannot be refused as a missing file.
  fs.add_file("C:\\Windows\\Bad.exe");
  fs.add_file("c:\\windows\\bad.exe");
  fs.add_file("C:\\Users\\Ann\\AppData\\Local\\Microsoft\\WindowsApps\\wt.exe");
  platform::ScopedFileSystem scope(fs);
  platform::FakeFileIconProvider provider;
  provider.set("C:\\Windows\\notepad.exe", square(16));
  IconLoader loader(provider, platform::PathPolicy::Windows);
  EXPECT_TRUE(loader.load_icon_data_url("C:/Windows/notepad.exe", 16));
  EXPECT_EQ(loader.load_icon_data_url("C:/Windows/Bad.exe", 16).error().message, "Failed to get icon");
  EXPECT_EQ(loader.load_icon_data_url("c:\\windows\\bad.exe", 32).error().message, "Unsupported shell icon path");
  EXPECT_EQ(loader.load_icon_data_url("C:/Users/Ann/AppData/Local/Microsoft/WindowsApps/wt.exe", 16).error().message,
            "Unsupported shell icon path");
  // Only notepad.exe and the first Bad.exe reached the provider; the lower-case repeat and the app
  // alias were stopped before it.
  EXPECT_EQ(provider.calls(), 2);
}

TEST(FailedPathKey, LowerCaseOnlyUnderWindows) {
  EXPECT_EQ(failed_path_key(platform::PathPolicy::Windows, "C:\\Windows\\Notepad.EXE"), "c:\\windows\\notepad.exe");
  EXPECT_EQ(failed_path_key(platform::PathPolicy::Posix, "/A/b.TXT"), "/A/b.TXT");
}

}  // namespace
}  // namespace nolvo::system_icons
