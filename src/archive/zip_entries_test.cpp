/*
 * Checks how stored ZIP entry names turn into relative paths, and which names make a listing fail.
 * Most tests go through list(), which writes a real archive, opens it and reduces the result to
 * either the entries or the failure text. One EXPECT_EQ can thus compare successes and failures
 * from the same table. Name decoding and the search for a common root folder are also called
 * directly, without an archive.
 */
#include "src/archive/zip_entries.hpp"

#include <gtest/gtest.h>

#include "src/archive/zip_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::archive {
namespace {

using nolvo::testing::TempDir;

// What the tests compare of an entry. The size is left out because list() checks it itself.
struct Listed {
  std::string path;
  bool is_dir;
  uint64_t index;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// Lets GoogleTest print a failed comparison readably, for example {docs dir #0} for a folder at
// index 0.
std::ostream& operator<<(std::ostream& out, const Listed& e) {
  return out << "{" << e.path << (e.is_dir ? " dir" : "") << " #" << e.index << "}";
}

// Lists an archive holding one entry per name; the listing or its failure text.
// `host` is the host system recorded for every entry, `policy` the one the listing reads with.
std::variant<std::vector<Listed>, std::string> list(const std::vector<std::string>& names,
                                                     const std::optional<std::string>& encoding,
                                                     bool strip = false, uint8_t host = 0,
                                                     platform::PathPolicy policy = platform::kNativePathPolicy) {
  // Declared before the archive, so it is destroyed after it and the folder outlives the open
  // archive.
  TempDir dir;
  std::vector<testing::RawZipEntry> entries;
  // Folder names get the one-byte content too, so in these archives only the name can tell a
  // folder from a file.
  for (const std::string& name : names) entries.push_back({.name = name, .data = "x", .host = host});
  std::string path = dir / "a.zip";
  // This text matches no expected outcome, so a broken fixture shows up as a failed comparison.
  if (!testing::write_raw_zip(path, entries)) return "fixture failed";
  auto archive = open_zip_archive(path);
  if (!archive) return archive.error().message;
  auto listed = list_safe_zip_entries(*archive, encoding, strip, policy);
  if (!listed) return listed.error().message;
  std::vector<Listed> out;
  for (const SafeZipEntry& e : *listed) {
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(e.size, 1u);
    out.push_back({e.relative_path, e.is_dir, e.index});
  }
  return out;
}

using Outcome = std::variant<std::vector<Listed>, std::string>;

// The two modes differ on purpose. Without a label "a/../b" resolves to "b" and the drive of
// "C:/readme.txt" is dropped, while with a label both are refused. The label in turn admits names
// such as "CON" and "what?.txt".
TEST(ZipEntries, NamesWithAndWithoutLabel) {
  struct Case {
    std::string name;
    Outcome without_label;
    Outcome with_label;  // "utf-8"
  };
  using V = std::vector<Listed>;
  const std::string unsafe = "Zip contains unsafe path entry";
  // The last name is built with an explicit length, because a plain literal would end at its null
  // byte and test only "a".
  const Case cases[] = {
      {"/etc/hosts", V{{"etc/hosts", false, 0}}, V{{"etc/hosts", false, 0}}},
      {"/readme.txt", V{{"readme.txt", false, 0}}, V{{"readme.txt", false, 0}}},
      {"C:/readme.txt", V{{"readme.txt", false, 0}}, unsafe},
      {"a/../b", V{{"b", false, 0}}, unsafe},
      {"a/../../b", unsafe, unsafe},
      {"./", V{}, "Zip entry with empty path"},
      {"///", V{}, "Zip entry with empty path"},
      {".", V{}, V{}},
      {"./a/./b", V{{"a/b", false, 0}}, V{{"a/b", false, 0}}},
      {"what?.txt", unsafe, V{{"what?.txt", false, 0}}},
      {"CON", unsafe, V{{"CON", false, 0}}},
      {"docs\\", V{{"docs", true, 0}}, V{{"docs", true, 0}}},
      {"docs/sub/", V{{"docs/sub", true, 0}}, V{{"docs/sub", true, 0}}},
      {"a\\b.txt", V{{"a/b.txt", false, 0}}, V{{"a/b.txt", false, 0}}},
      {std::string("a\0b", 3), unsafe, "Zip entry name contains null bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list({c.name}, std::nullopt), c.without_label);
    EXPECT_EQ(list({c.name}, "utf-8"), c.with_label);
  }
}

// A '\\' in a name written on Unix is part of the name under the POSIX policy, with or without
// a label; written on Windows, or read under the Windows policy, it separates as before.
TEST(ZipEntries, BackslashInNamesMadeOnUnix) {
  struct Case {
    std::string name;
    Outcome posix;    // made on Unix, POSIX policy, with and without the label "utf-8"
    Outcome windows;  // made on Windows (POSIX policy), or made on Unix under the Windows policy
  };
  using V = std::vector<Listed>;
  const std::string unsafe = "Zip contains unsafe path entry";
  // Under the POSIX outcome "..\x" is one ordinary name and not a step upwards, and "dir\" is a
  // file because only '/' marks a folder. A real ".." between slashes that leaves the root is
  // refused in both columns.
  const Case cases[] = {
      {"dir\\file.txt", V{{"dir\\file.txt", false, 0}}, V{{"dir/file.txt", false, 0}}},
      {"a\\b/", V{{"a\\b", true, 0}}, V{{"a/b", true, 0}}},
      {"dir\\", V{{"dir\\", false, 0}}, V{{"dir", true, 0}}},
      {"..\\x", V{{"..\\x", false, 0}}, unsafe},
      {"..\\..\\etc\\passwd", V{{"..\\..\\etc\\passwd", false, 0}}, unsafe},
      {"\\tmp\\x", V{{"\\tmp\\x", false, 0}}, V{{"tmp/x", false, 0}}},
      {"../x", unsafe, unsafe},
      {"a/../../b", unsafe, unsafe},
      {"/..", unsafe, unsafe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::optional<std::string>& label : {std::optional<std::string>(), std::optional<std::string>("utf-8")}) {
      EXPECT_EQ(list({c.name}, label, false, kZipHostUnix), c.posix);
      if (label) continue;  // the Windows outcomes are those of the listing without a label
      EXPECT_EQ(list({c.name}, label, false, 0), c.windows);
      EXPECT_EQ(list({c.name}, label, false, kZipHostUnix, platform::PathPolicy::Windows), c.windows);
    }
  }
  // The single top-level folder may hold a '\\'.
  EXPECT_EQ(list({"x\\y/", "x\\y/a\\b.txt"}, std::nullopt, true, kZipHostUnix),
            Outcome(V{{"a\\b.txt", false, 1}}));
}

// An unknown label fails the listing even for a plain ASCII name. Case and surrounding spaces in a
// label do not matter.
TEST(ZipEntries, UnknownLabelFailsTheListing) {
  EXPECT_EQ(list({"a.txt"}, "IBM437"), Outcome("Unknown encoding: IBM437"));
  EXPECT_EQ(list({"a.txt"}, "  SJIS "), Outcome(std::vector<Listed>{{"a.txt", false, 0}}));
}

TEST(ZipEntries, LegacyNamesDecodeWithTheirLabel) {
  // テスト/ソ in Shift_JIS; 0x5C closes ソ without being a separator.
  std::string folder = "\x83\x65\x83\x58\x83\x67/";
  // Decoding has to come before splitting: 0x5C is '\' in ASCII, so splitting the raw bytes would
  // cut the last character in two.
  std::string file = folder + "\x83\x5C";
  EXPECT_EQ(list({folder, file}, "shift_jis"),
            Outcome(std::vector<Listed>{{"テスト", true, 0}, {"テスト/ソ", false, 1}}));
  // The name starts with a UTF-8 byte order mark, which wins over the given label and is removed
  // from the result.
  EXPECT_EQ(list({"\xEF\xBB\xBFna\xC3\xAFve.txt"}, "windows-1251"),
            Outcome(std::vector<Listed>{{"naïve.txt", false, 0}}));
}

TEST(ZipEntries, DecodeEntryName) {
  struct Case {
    std::string bytes;
    std::string label;
    Result<std::string> expected;
  };
  // The null byte is reported ahead of the unknown label "nonsense", which fixes the order of
  // those checks. FF FE is a UTF-16LE mark, so 42 30 reads as U+3042 despite the Shift_JIS label.
  // A malformed UTF-8 byte becomes U+FFFD instead of a failure.
  const Case cases[] = {
      {"\x83\x65\x83\x58\x83\x67", "shift_jis", "テスト"},
      {"\x83\x65\x83\x58\x83\x67", "IBM437", fail("Unknown encoding: IBM437")},
      {std::string("a\0", 2), "nonsense", fail("Zip entry name contains null bytes")},
      {"/\\/./././x", "utf-8", "x"},
      {"././", "utf-8", fail("Zip entry with empty path")},
      {"\xFF\xFE\x42\x30", "shift_jis", "\xE3\x81\x82"},
      {"\x80", "utf-8", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_zip_entry_name(c.bytes, c.label), c.expected);
  }
}

// A root needs something beneath it, so a lone "photos/" gives none. Names compare
// case-sensitively and empty names are ignored. Two paths with a leading '/' share the root "\",
// the text name_parts gives to a root part.
TEST(ZipEntries, SingleRootFolder) {
  using Items = std::vector<std::pair<std::string, bool>>;
  struct Case {
    Items items;
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {{{"photos/", true}, {"photos/a.jpg", false}, {"photos/b/c.jpg", false}}, "photos"},
      {{{"photos/a.jpg", false}, {"readme.txt", false}}, std::nullopt},
      {{{"photos/", true}}, std::nullopt},
      {{{"photos", true}, {"photos\\a.jpg", false}}, "photos"},
      {{{"Photos/a", false}, {"photos/b", false}}, std::nullopt},
      {{{"", false}, {"p/a", false}}, "p"},
      {{{"/p/a", false}, {"/q/b", false}}, "\\"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(single_root_folder(c.items), c.root);
  }
}

TEST(ZipEntries, StripSingleRoot) {
  using V = std::vector<Listed>;
  // The entry of the root folder itself disappears, yet the others keep their archive indexes 1 to
  // 3 and are not renumbered from 0.
  EXPECT_EQ(list({"photos/", "photos/a.jpg", "photos/b/", "photos/b/c.jpg"}, std::nullopt, true),
            Outcome(V{{"a.jpg", false, 1}, {"b", true, 2}, {"b/c.jpg", false, 3}}));
  // A file beside the folder means there is no single root, so the flag changes nothing.
  EXPECT_EQ(list({"photos/a.jpg", "readme.txt"}, std::nullopt, true),
            Outcome(V{{"photos/a.jpg", false, 0}, {"readme.txt", false, 1}}));
  // Without the flag nothing is removed.
  EXPECT_EQ(list({"photos/", "photos/a.jpg"}, "utf-8", false),
            Outcome(V{{"photos", true, 0}, {"photos/a.jpg", false, 1}}));
}

TEST(ZipEntries, OpenFailures) {
  TempDir dir;
  auto missing = open_zip_archive(dir / "none.zip");
  // Stops the test here, as reading error() makes sense only on a failed result.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to open zip file: The system cannot find the file specified. (os error 2)");
  nolvo::testing::write_file(dir / "bad.zip", "nope");
  auto bad = open_zip_archive(dir / "bad.zip");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Failed to read zip archive: Not a zip archive");
}

}  // namespace
}  // namespace nolvo::archive
