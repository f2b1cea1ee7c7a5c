/*
 * Checks the scope test with the built-in settings and with a small scope whose cases pair a data
 * folder and a path with the expected answer.
 */
#include "config/asset_scope.hpp"

#include <gtest/gtest.h>

namespace nolvo::config {
namespace {

TEST(AssetScope, TheBuiltInScopeAdmitsEveryAbsolutePath) {
  const SecuritySettings security = built_in_configuration().security;
  // A name that merely starts with a dot is admitted, because only the whole components "." and
  // ".." are refused.
  for (const char* path : {"/", "/home/a/b.png", "/tmp/x y/ü.mp4", "/home/a/.hidden"}) {
    EXPECT_TRUE(asset_scope_allows(security, "/data", path)) << path;
  }
}

TEST(AssetScope, PatternsAndRefusals) {
  SecuritySettings security;
  // The "/" before "**" keeps "/d/application/x" out when the folder is "/d/app".
  security.asset_protocol_scope = {"$APPDATA/**", "/srv/*.png"};
  struct Case {
    const char* app_data;
    const char* path;
    bool allowed;
  } cases[] = {
      {"/d/app", "/d/app/thumbs/1.png", true},
      {"/d/app", "/d/application/x", false},  // the folder's name is not a prefix of others
      {"/d/app", "/d/app/../etc/passwd", false},
      {"/d/app", "/d/app/./x", false},
      {"/d/app", "d/app/x", false},
      {"", "/d/app/x", false},  // no data folder: "$APPDATA" admits nothing
      {"/d/app", "/srv/a.png", true},
      {"/d/app", "/srv/a.jpg", false},
      {"/d/app", "/srv/../srv/a.png", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_scope_allows(security, c.app_data, c.path), c.allowed) << c.app_data << " " << c.path;
  }
  // The explicit length of 11 keeps the NUL and ".png" in the view; a plain literal would end at
  // "/srv/a".
  EXPECT_FALSE(asset_scope_allows(security, "/d/app", std::string_view("/srv/a\0.png", 11)));
  EXPECT_FALSE(asset_scope_allows(SecuritySettings{}, "/d/app", "/srv/a.png"));  // an empty scope admits nothing
}

}  // namespace
}  // namespace nolvo::config
