/*
 * Checks the path rules against tables of paths and expected texts, and the media type lookup
 * against single extensions. The policy is passed explicitly, so the Windows rows run on any
 * platform. Rows are independent of each other, and a failing one prints its path or extension and
 * lets the rest run.
 */
#include "src/dir_reader/path_text.hpp"

#include <gtest/gtest.h>

#include "src/dir_reader/internal/mime.hpp"

namespace nolvo::dir_reader {
namespace {

using platform::PathPolicy;

TEST(PathText, NamesAndExtensions) {
  struct Case {
    PathPolicy policy;
    std::string_view path;
    std::string_view name;
    // Absent and empty are different results: "notes." expects an empty extension, ".env" expects
    // none.
    std::optional<std::string> ext;
  } cases[] = {
      {PathPolicy::Posix, "/d/archive.tar.gz", "archive.tar.gz", "gz"},
      {PathPolicy::Posix, "/d/notes.", "notes.", ""},
      {PathPolicy::Posix, "/d/.env", ".env", std::nullopt},
      {PathPolicy::Posix, "/d/.config.JSON", ".config.JSON", "json"},
      {PathPolicy::Posix, "/d/PHOTO.JPG", "PHOTO.JPG", "jpg"},
      {PathPolicy::Posix, "/d/x.zip/", "x.zip", "zip"},
      {PathPolicy::Posix, "/d/Makefile", "Makefile", std::nullopt},
      {PathPolicy::Posix, "/d/\xC3\x84RGER.\xC3\x96L", "\xC3\x84RGER.\xC3\x96L", "\xC3\xB6l"},
      {PathPolicy::Posix, "/d/a\\b.TXT", "a\\b.TXT", "txt"},  // '\' is part of a Linux name
      {PathPolicy::Posix, "rel.d/a.B", "a.B", "b"},
      {PathPolicy::Posix, "/d/x.Y/.", "x.Y", "y"},
      {PathPolicy::Posix, "/", "/", std::nullopt},
      {PathPolicy::Posix, "//", "/", std::nullopt},
      {PathPolicy::Posix, "/d/..", "..", std::nullopt},
      {PathPolicy::Windows, "C:\\", "C:", std::nullopt},
      {PathPolicy::Windows, "C:/", "C:", std::nullopt},
      {PathPolicy::Windows, "C:\\Users\\me\\a.Txt", "a.Txt", "txt"},
      {PathPolicy::Windows, "\\\\server\\share\\", "share", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_name(c.path, c.policy), c.name) << c.path;
    EXPECT_EQ(entry_ext(c.path, c.policy), c.ext) << c.path;
  }
  // The same character is treated in two ways: a backslash is a separator to replace under
  // Windows, but a part of the name to keep under Posix.
  EXPECT_EQ(normalize_path_text("C:\\Users\\me", PathPolicy::Windows), "C:/Users/me");
  EXPECT_EQ(normalize_path_text("/tmp/a\\b", PathPolicy::Posix), "/tmp/a\\b");
}

// The last case grows from two bytes to three, so it would fail if lower-casing mapped each
// character to a single one.
TEST(PathText, LowerCasingIsFullUnicode) {
  EXPECT_EQ(lower_text("ABC.txt"), "abc.txt");
  EXPECT_EQ(lower_text("\xC3\x84"), "\xC3\xA4");   // Ä -> ä
  EXPECT_EQ(lower_text("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot (full mapping)
}

// The false rows each break one condition: a folder in between, a verbatim prefix so that the path
// does not start with a letter, no separator after the colon, an unlisted name, and a digit as the
// drive.
TEST(PathText, ProtectedItemsOnlyDirectlyInADriveRoot) {
  struct Case {
    std::string_view path;
    bool is_protected;
  } cases[] = {
      {"C:\\pagefile.sys", true},
      {"c:/PageFile.SYS", true},
      {"D:\\System Volume Information", true},
      {"C:\\$Recycle.Bin\\", true},
      {"C:\\DumpStack.log.tmp", true},
      {"C:\\Users\\pagefile.sys", false},
      {"\\\\?\\C:\\pagefile.sys", false},
      {"C:pagefile.sys", false},
      {"C:\\notes.txt", false},
      {"1:\\pagefile.sys", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_protected_system_item(c.path, PathPolicy::Windows), c.is_protected) << c.path;
  // Posix answers false before looking at the path, so even a text shaped like a drive root is not
  // protected.
  EXPECT_FALSE(is_protected_system_item("C:/pagefile.sys", PathPolicy::Posix));
  EXPECT_FALSE(is_protected_system_item("/pagefile.sys", PathPolicy::Posix));
}

// The lookup does no lower-casing of its own: "jpg" is found, but "JPG" gets the same general type
// as an unknown or empty extension. Callers have to pass text that is already lower-cased, as
// entry_ext returns it.
TEST(Mime, TableIsExactOnLowerCasedExtensions) {
  struct Case {
    std::string_view ext, mime;
  } cases[] = {
      {"gz", "application/gzip"},       {"gzip", "application/gzip"},
      {"jpg", "image/jpeg"},            {"hpp", "text/x-c++"},
      {"7z", "application/x-7z-compressed"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"mov", "video/quicktime"},       {"zip", "application/zip"},
      {"", "application/octet-stream"}, {"jpe", "application/octet-stream"},
      {"tiff", "application/octet-stream"}, {"JPG", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_for_extension(c.ext), c.mime) << c.ext;
}

}  // namespace
}  // namespace nolvo::dir_reader
