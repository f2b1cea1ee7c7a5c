/*
 * Checks the steps that stand between a caller's text and a folder on disk: the caller must match
 * the target extension, an id must be one plain name, and a relative path must consist of plain
 * names. The folder tests then show how these rules carry over: a refused id leaves no folder
 * behind, while an accepted one yields a path below the application data folder. That folder is
 * passed in as a Result, so a failure to find it travels through to the answer.
 */
#include "src/extensions/paths.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace nolvo::extensions {
namespace {

TEST(CallerExtension, MustBePresentAndEqual) {
  EXPECT_TRUE(check_caller_extension(std::string("demo"), "demo"));
  EXPECT_EQ(check_caller_extension(std::nullopt, "demo").error().message,
            "Access denied: missing caller extension identity");
  // The comparison respects case, so "Demo" is a different extension from "demo".
  EXPECT_EQ(check_caller_extension(std::string("Demo"), "demo").error().message,
            "Access denied: caller extension does not match target extension");
}

TEST(PathSegment, AcceptsOneOrdinaryNameOnly) {
  // The table below keeps pointers into this string, so it has to outlive the cases.
  const std::string bad = "Invalid extension id: must be a single safe path component";
  struct Case {
    const char* value;
    const char* error;  // nullptr: accepted
  };
  // Backslashes and drive prefixes are refused like slashes, whatever the platform. Text of blanks
  // alone counts as empty, yet " a " is accepted with its blanks.
  const Case cases[] = {
      {"demo", nullptr},     {" a ", nullptr},     {"a.b", nullptr},    {"a/b", bad.c_str()},
      {"a\\b", bad.c_str()}, {"..", bad.c_str()},  {".", bad.c_str()},  {"C:x", bad.c_str()},
      {"/a", bad.c_str()},   {"\\a", bad.c_str()}, {"\\\\s\\share", bad.c_str()},
      {"   ", "extension id cannot be empty"},     {"", "extension id cannot be empty"},
  };
  for (const Case& c : cases) {
    auto r = validate_path_segment(c.value, "extension id");
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().message, c.error) << c.value;
    }
  }
}

TEST(RelativePath, ReturnsTrimmedTextOfOrdinaryNames) {
  // Here outer blanks are removed from the result, whereas a single path segment may keep them.
  // Separators are returned as written, so "bin\tool" keeps its backslash.
  EXPECT_EQ(validate_relative_path("  bin/tool.exe ", "binary executable path").value(), "bin/tool.exe");
  EXPECT_EQ(validate_relative_path("bin\\tool", "p").value(), "bin\\tool");
  // "a/../b" would stay inside its base but is refused all the same: "." and ".." are not allowed
  // in any position of these examples.
  for (const char* value : {"../x", "a/../b", "/abs", "C:x", "\\x", "./a"}) {
    auto r = validate_relative_path(value, "p");
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(r.error().message, "Invalid p: must be a safe relative path") << value;
  }
  EXPECT_EQ(validate_relative_path(" ", "p").error().message, "p cannot be empty");
}

// The id has to be validated before the parent folders are made; the last two checks would find
// those folders otherwise.
TEST(ExtensionDirs, RefusedIdCreatesNothing) {
  testing::TempDir tmp;
  const Result<std::string> app = tmp.path();
  for (const char* id : {"a/b", "a\\b", "..", "C:x", "   "}) {
    EXPECT_FALSE(resolve_extension_dir(app, id)) << id;
    EXPECT_FALSE(resolve_extension_storage_dir(app, id)) << id;
  }
  EXPECT_FALSE(nolvo::testing::entry_exists(tmp / "extensions"));
  EXPECT_FALSE(nolvo::testing::entry_exists(tmp / "extensions-storage"));
}

TEST(ExtensionDirs, ExtensionDirIsComputedStorageDirIsCreated) {
  testing::TempDir tmp;
  // "nested" does not exist yet, so the missing folders above the target have to be created too.
  const Result<std::string> app = tmp / "nested/app";
  // Resolving the extension folder creates its parent but not the folder itself, so a resolved
  // path does not mean that the extension is installed.
  EXPECT_EQ(resolve_extension_dir(app, " a ").value(), tmp / "nested/app/extensions/ a ");
  EXPECT_TRUE(nolvo::testing::entry_exists(tmp / "nested/app/extensions"));
  EXPECT_FALSE(nolvo::testing::entry_exists(tmp / "nested/app/extensions/ a "));
  EXPECT_EQ(resolve_extension_storage_dir(app, "demo").value(), tmp / "nested/app/extensions-storage/demo");
  EXPECT_TRUE(nolvo::testing::entry_exists(tmp / "nested/app/extensions-storage/demo"));
}

TEST(ExtensionDirs, ReportsShellAndCreationFailures) {
  const Result<std::string> no_app = std::unexpected(Error{"no home"});
  EXPECT_EQ(resolve_extension_dir(no_app, "demo").error().message, "Failed to get app data dir: no home");
  testing::TempDir tmp;
  testing::write_file(tmp / "file", "x");
  // A regular file stands where a folder is needed, so creation fails for any user, even one whom
  // permissions would not stop.
  const Result<std::string> under_file = tmp / "file/app";
  const auto r = resolve_app_data_subdir(under_file, "binaries", "shared binaries directory");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to create shared binaries directory: ")) << r.error().message;
}

}  // namespace
}  // namespace nolvo::extensions
