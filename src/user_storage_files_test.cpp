/*
 * Checks the embedded text and its stored record first, then feeds hand-written texts straight to
 * the decoder. The good texts show that the object and array forms fill the same fields. The bad
 * ones pin the exact wording of the errors, so rewording a decoder message fails here as well.
 */
#include "src/user_storage_files.hpp"

#include <gtest/gtest.h>

namespace nolvo::user_storage_files {
namespace {

TEST(UserStorageFilesTest, EmbeddedTextAndRecord) {
  std::string_view text = embedded_text();
  // The size counts every byte, so even one space or a final newline added to the JSON file fails
  // here.
  EXPECT_EQ(text.size(), 320u);
  EXPECT_TRUE(text.starts_with("{\n  \"userDataDirName\": \"user-data\",\n"));
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find('\r'), std::string_view::npos);

  const UserStorageFilesConfig& a = load_user_storage_files_config();
  const UserStorageFilesConfig& b = load_user_storage_files_config();
  EXPECT_EQ(&a, &b);
  // One decode after two loads, together with the equal addresses, shows that the second call
  // returned the stored record.
  EXPECT_EQ(decode_count(), 1);
  EXPECT_EQ(a.userDataDirName, "user-data");
  EXPECT_EQ(a.fileNames.userSettings, "user-settings.json");
  EXPECT_EQ(a.fileNames.workspaces, "user-workspaces.json");
  EXPECT_EQ(a.fileNames.userStats, "user-stats.json");
  EXPECT_EQ(a.fileNames.extensions, "user-extensions.json");
  EXPECT_EQ(a.legacyFileNames.workspaces, "workspaces.json");
  EXPECT_EQ(a.legacyFileNames.extensions, "extensions.json");
}

TEST(UserStorageFilesTest, RecordRules) {
  const std::string names = R"({"userSettings":"s","workspaces":"w","userStats":"u","extensions":"e"})";
  const std::string legacy = R"({"workspaces":"lw","extensions":"le"})";
  // Any key order, unknown keys skipped, the array form.
  auto ok = decode_user_storage_files_config(R"({"legacyFileNames":)" + legacy + R"(,"x":[1,{"y":2}],"fileNames":)" +
                                             names + R"(,"userDataDirName":"d"}  )");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->fileNames.extensions, "e");
  EXPECT_EQ(ok->legacyFileNames.workspaces, "lw");
  // Position alone picks the field here: "u" is third of the four names, so it must land in
  // userStats.
  auto array = decode_user_storage_files_config(R"(["d",["s","w","u","e"],["lw","le"]])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->fileNames.userStats, "u");

  struct Bad {
    std::string text;
    std::string error;
  };
  // Each text breaks one rule and is otherwise complete, so its message can have one cause only.
  // The last one has 3 of 4 names in the inner array, and the error names the inner struct.
  const Bad bad[] = {
      {R"({"fileNames":)" + names + R"(,"legacyFileNames":)" + legacy + "}", "missing field `userDataDirName`"},
      {R"({"userDataDirName":"d","userDataDirName":"e","fileNames":)" + names + R"(,"legacyFileNames":)" + legacy + "}",
       "duplicate field `userDataDirName`"},
      {R"({"userDataDirName":"d","fileNames":{"userSettings":"s","userSettings":"t","workspaces":"w","userStats":"u","extensions":"e"},"legacyFileNames":)" +
           legacy + "}",
       "duplicate field `userSettings`"},
      {R"({"userDataDirName":1,"fileNames":)" + names + R"(,"legacyFileNames":)" + legacy + "}",
       "invalid type: integer `1`, expected a string"},
      {R"(["d",["s","w","u"],["lw","le"]])", "invalid length 3, expected struct StorageFileNames with 4 elements"},
  };
  for (const auto& b : bad) {
    auto r = decode_user_storage_files_config(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message, b.error);
  }
  // The array itself is valid; the "x" after it must still fail the decoding, while the trailing
  // spaces in the first good text are accepted.
  EXPECT_FALSE(decode_user_storage_files_config(R"(["d",["s","w","u","e"],["lw","le"]] x)"));
}

}  // namespace
}  // namespace nolvo::user_storage_files
