/*
 * Checks that building the application context twice gives equal records whose parts match their
 * own builders. The remaining tests pin the package constants, the decoded icon's size and
 * colours, and which version texts the parser takes or refuses.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

namespace nolvo::config {
namespace {

TEST(AppContext, TheSameEveryTime) {
  AppContext a = build_app_context();
  AppContext b = build_app_context();
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.config, built_in_configuration());
  EXPECT_EQ(a.assets, embedded_assets());
  EXPECT_EQ(a.access, build_access_tables());

  // A changed record must compare unequal, which shows that the equality above really looks at the
  // contents.
  b.config.identifier = "other";
  EXPECT_FALSE(a == b);
}

TEST(AppContext, PackageIdentity) {
  AppContext c = build_app_context();
  EXPECT_EQ(c.package.name, "Nolvo File Manager");
  EXPECT_EQ(c.package.version, (SemVer{2, 3, 0, "", ""}));
  EXPECT_EQ(c.package.description, "Nolvo File Manager");
  EXPECT_EQ(c.package.package_name, "nolvo-file-manager");
  EXPECT_FALSE(c.package.authors.empty());
}

TEST(AppContext, DefaultIconIs32By32Rgba) {
  AppContext c = build_app_context();
  // Testing the icon decodes it; stopping here on failure keeps the lines below from dereferencing
  // an absent one.
  ASSERT_TRUE(c.default_icon);
  EXPECT_EQ(c.default_icon->width, 32u);
  EXPECT_EQ(c.default_icon->height, 32u);
  ASSERT_EQ(c.default_icon->rgba.size(), 32u * 32 * 4);
  // Opaque, in the main window's colours: the frame lighter than the background.
  const uint8_t* corner = &c.default_icon->rgba[0];
  // Row 10, column 16 starts at byte (320 + 16) * 4 = 1344.
  const uint8_t* inside = &c.default_icon->rgba[(10 * 32 + 16) * 4];
  EXPECT_EQ(corner[3], 255);
  EXPECT_EQ((std::vector<uint8_t>(inside, inside + 4)), (std::vector<uint8_t>{0x24, 0x22, 0x27, 0xff}));
  EXPECT_GT(corner[0], inside[0]);
}

TEST(SemVer, Parse) {
  EXPECT_EQ(parse_semver("2.3.0"), (SemVer{2, 3, 0, "", ""}));
  EXPECT_EQ(parse_semver("1.0.0-beta.2+abc"), (SemVer{1, 0, 0, "beta.2", "abc"}));
  // Missing parts, an extra part, a leading zero, a letter, empty suffixes and a sign.
  for (const char* bad : {"", "2.3", "2.3.0.1", "02.3.0", "2.x.0", "2.3.0-", "2.3.0+", "-1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace nolvo::config
