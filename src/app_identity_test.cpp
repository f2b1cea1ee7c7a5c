/*
 * Checks how a configured data folder becomes a portable identity, and how the folder answers
 * follow from it. The identity tests call `resolve_portable` with an explicit path policy and
 * executable folder, so Windows paths are tested on any host. The folder tests also touch the
 * process-wide cell and environment variables, which outlive a test; those that depend on the cell
 * reset it first.
 */
#include "src/app_identity.hpp"

#include <gtest/gtest.h>

namespace nolvo {
namespace {

using platform::PathPolicy;

config::AppConfiguration portable_config(std::string folder) {
  config::AppConfiguration c = config::built_in_configuration();
  c.data_directory = {config::DataDirectory::Form::OneFolder, std::move(folder)};
  return c;
}

TEST(PortableIdentity, IdentifierOfTheDefaultFolderBesideOptNfm) {
  // The built-in configuration has the relative folder "./nolvo-file-manager-data", so this covers
  // joining, normalising and hashing in one pass.
  auto c = config::built_in_configuration();
  auto cell = resolve_portable(PathPolicy::Posix, c, std::string("/opt/nfm"));
  ASSERT_TRUE(cell.has_value());
  ASSERT_TRUE(cell->has_value());
  EXPECT_EQ((*cell)->portable_root, "/opt/nfm/nolvo-file-manager-data");
  EXPECT_EQ((*cell)->executable_dir, "/opt/nfm");
  // Pins the whole derivation: a change to normalising, lower-casing or hashing would give an
  // existing portable folder a different identifier.
  EXPECT_EQ(c.identifier, "com.nolvo-file-manager.portable-eebb9b804197a87d");
  EXPECT_EQ(c.data_directory.folder, "/opt/nfm/nolvo-file-manager-data");
}

TEST(PortableIdentity, WindowsFoldersNormaliseAndIgnoreCase) {
  auto a = portable_config("./nolvo-file-manager-data");
  auto cell = resolve_portable(PathPolicy::Windows, a, std::string("D:\\Tools\\NFM"));
  ASSERT_TRUE(cell && *cell);
  EXPECT_EQ((*cell)->portable_root, "D:\\Tools\\NFM\\nolvo-file-manager-data");

  // The two texts differ in letter case and in the trailing backslash. Normalising drops the
  // backslash and the identifier ignores the case, so both hash the same text.
  auto upper = portable_config("C:\\Apps\\X\\");
  auto lower = portable_config("c:\\apps\\x");
  ASSERT_TRUE(resolve_portable(PathPolicy::Windows, upper, std::string("E:\\")));
  ASSERT_TRUE(resolve_portable(PathPolicy::Windows, lower, std::string("E:\\")));
  EXPECT_EQ(upper.identifier, lower.identifier);

  // A different folder must change the identifier; without this check a constant would pass the
  // comparison above.
  auto other = portable_config("C:\\Apps\\Y");
  ASSERT_TRUE(resolve_portable(PathPolicy::Windows, other, std::string("E:\\")));
  EXPECT_NE(other.identifier, upper.identifier);
}

TEST(PortableIdentity, UsableFolderTexts) {
  struct Case { PathPolicy policy; const char* text; bool usable; };
  // The refused Windows forms lack one half of an absolute path: "\data" has no drive and "C:data"
  // has no root. The UNC path counts as absolute, and a leading "$" is refused under both
  // policies.
  const Case cases[] = {
      {PathPolicy::Windows, ".\\data", true},   {PathPolicy::Windows, "data", true},
      {PathPolicy::Windows, "..\\data", true},  {PathPolicy::Windows, "\\data", false},
      {PathPolicy::Windows, "C:data", false},   {PathPolicy::Windows, "C:\\data", true},
      {PathPolicy::Windows, "\\\\srv\\share\\d", true}, {PathPolicy::Windows, "$APPDATA\\x", false},
      {PathPolicy::Windows, "", false},         {PathPolicy::Posix, "/abs/data", true},
      {PathPolicy::Posix, "./data", true},      {PathPolicy::Posix, "$APPDATA/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_usable_folder_text(c.policy, c.text), c.usable) << c.text;
}

TEST(PortableIdentity, InstalledWhenUnusableAndRefusedWithoutExecutableFolder) {
  auto appdata = portable_config("$APPDATA/nfm");
  auto kept = resolve_portable(PathPolicy::Posix, appdata, std::string("/opt/nfm"));
  ASSERT_TRUE(kept.has_value());
  // Success with an empty optional means "stay installed": the call neither fails nor rewrites the
  // identifier.
  EXPECT_FALSE(kept->has_value());
  EXPECT_EQ(appdata.identifier, "com.nolvo-file-manager.app");

  // "/srv/data" could be resolved without the executable's folder, yet the call is refused,
  // because a portable cell cannot be filled in without it.
  auto absolute = portable_config("/srv/data");
  auto refused = resolve_portable(PathPolicy::Posix, absolute, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, std::string(kPortableRefusal));
}

TEST(AppDirs, PortableFoldersShareTheRoot) {
  auto c = config::built_in_configuration();
  auto cell = resolve_portable(PathPolicy::Posix, c, std::string("/opt/nfm"));
  ASSERT_TRUE(cell && *cell);
  // Another test in the same process may have set the cell, and then the call below would be
  // ignored.
  detail::reset_portable_cell_for_tests();
  set_portable_cell(**cell);
  auto dirs = get_app_dirs_for(c);
  ASSERT_TRUE(dirs.has_value());
  // Compares the dumped text, so the order of the keys counts as well. The folders come from the
  // rewritten `c`; the cell supplies just "portableRoot".
  EXPECT_EQ(dirs->dump(),
            R"({"appDataDir":"/opt/nfm/nolvo-file-manager-data","appConfigDir":"/opt/nfm/nolvo-file-manager-data",)"
            R"("appLocalDataDir":"/opt/nfm/nolvo-file-manager-data","appCacheDir":"/opt/nfm/nolvo-file-manager-data/caches",)"
            R"("appLogDir":"/opt/nfm/nolvo-file-manager-data/logs","isolatedRoot":null,)"
            R"("portableRoot":"/opt/nfm/nolvo-file-manager-data"})");
  EXPECT_EQ(resolve_identifier_local_dir(), std::optional<std::string>("/opt/nfm/nolvo-file-manager-data"));
  // The second call is turned down and the first root stays in place.
  EXPECT_FALSE(set_portable_cell(PortableCell{"/other", "/"}));
  EXPECT_EQ(portable_cell()->portable_root, "/opt/nfm/nolvo-file-manager-data");
}

TEST(AppDirs, InstalledFoldersFollowXdg) {
  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  setenv("XDG_CACHE_HOME", "/x/cache", 1);
  // A relative value is ignored, so the log folder below falls back to ".local/state" under HOME.
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/u", 1);
  detail::reset_portable_cell_for_tests();
  auto c = config::built_in_configuration();
  // Clears the built-in one-folder setting; left in place, its relative folder would make the call
  // fail as in the next test.
  c.data_directory = {};
  auto dirs = get_app_dirs_for(c);
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ((*dirs)["appDataDir"], "/x/data/com.nolvo-file-manager.app");
  EXPECT_EQ((*dirs)["appConfigDir"], "/x/config/com.nolvo-file-manager.app");
  EXPECT_EQ((*dirs)["appLocalDataDir"], "/x/data/com.nolvo-file-manager.app");
  EXPECT_EQ((*dirs)["appCacheDir"], "/x/cache/com.nolvo-file-manager.app");
  EXPECT_EQ((*dirs)["appLogDir"], "/home/u/.local/state/com.nolvo-file-manager.app/logs");
  EXPECT_TRUE((*dirs)["portableRoot"].is_null());
}

TEST(AppDirs, UnresolvableFolderNamesTheKind) {
  // The data folder is the first kind asked for, so the error names "Data" although the other
  // kinds share the same relative setting.
  auto c = config::built_in_configuration();  // relative one-folder form, never resolved
  auto dirs = get_app_dirs_for(c);
  ASSERT_FALSE(dirs.has_value());
  EXPECT_EQ(dirs.error().message, "Failed to resolve Data folder: path is not absolute: ./nolvo-file-manager-data");
}

TEST(Installation, PackagedPathTestAndPlatformRecord) {
  EXPECT_TRUE(path_looks_packaged("C:\\Program Files\\WindowsApps\\Nolvo_1.0\\app.exe"));
  EXPECT_FALSE(path_looks_packaged("C:\\Program Files\\Nolvo\\app.exe"));
  // The test looks for backslashes around the name, so a path with forward slashes does not match.
  EXPECT_FALSE(path_looks_packaged("/opt/windowsapps/app"));
  // Looks at the path of the running test program itself, so it holds as long as that is not under
  // such a folder.
  EXPECT_FALSE(is_packaged_install());
  EXPECT_EQ(get_platform_info().dump(), R"({"os":"windows","arch":"x64"})");
}

}  // namespace
}  // namespace nolvo
