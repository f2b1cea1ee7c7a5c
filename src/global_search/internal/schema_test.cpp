/*
 * Checks the schema, the stored values of an entry, the path rules and the writer and reader
 * settings, using real files in temporary folders. Documents are read back through text_of and
 * number_of, which decode the fields themselves instead of relying on stored_text and stored_u64.
 * The file tests need POSIX calls, symbolic links and names that may hold a backslash or a byte
 * that is not UTF-8.
 */
#include "src/global_search/internal/schema.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/unicode.hpp"
#include "obrinda/obrinda.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

using obrinda::schema::document::CompactDocument;
using obrinda::schema::document::NodeType;

// Initialised before any test runs, which works because search_index_schema builds its schema on
// demand.
const GlobalSearchFields kFields = search_index_schema().fields;

std::string text_of(const CompactDocument& doc, uint32_t field) {
  auto ref = doc.find_field(static_cast<uint16_t>(field));
  // Marker texts instead of an assertion let the caller's comparison fail and show which case it
  // was.
  if (!ref) return "<missing>";
  auto value = doc.decode(*ref);
  if (!value || value->type != NodeType::kString) return "<not text>";
  return std::string(value->text);
}

uint64_t number_of(const CompactDocument& doc, uint32_t field) {
  auto ref = doc.find_field(static_cast<uint16_t>(field));
  // No test here expects 999, so a missing or mistyped number cannot pass as a real value.
  if (!ref) return 999;
  auto value = doc.decode(*ref);
  return value && value->type == NodeType::kU64 ? value->bits : 999;
}

// ASSERT_EQ may only be used in a function returning void. Access and modification time are both
// set, on a link itself rather than its target.
void set_mtime(const std::string& path, int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(SearchIndexSchema, SevenFieldsInOrder) {
  const auto& schema = *search_index_schema().schema;
  const char* names[] = {"path", "name", "name_lower", "is_file", "is_dir", "modified_time", "size"};
  ASSERT_EQ(schema.num_fields(), 7u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(schema.get_field_name({i}), names[i]);
  // Default-constructed fields hold the ids 0 to 6, so this ties the order in the builder to the
  // defaults in the header.
  EXPECT_EQ(kFields, GlobalSearchFields{});
}

// The lowered name is unicode::to_lower of the trimmed name, for ASCII names, others and names
// past the length lowered without an allocation.
TEST(EntryDocument, LowerNameIsTheTrimmedNameLowered) {
  // One byte past the stack limit of 255; its 255-byte prefix in the list below sits exactly on
  // the limit, so both branches are tried at the edge.
  const std::string long_ascii = "A" + std::string(254, 'b') + "C";  // 256 bytes
  const std::string names[] = {"Foo.TXT", " \tReport 2023.PDF  ", "already lower", "", "   ",
                               "MiXeD_09-~!.Zip", "\xC3\x84rger \xC3\x9C.txt", "\xCE\xA3\xCE\xA3 ABC",
                               "\xE3\x80\x80Wide Blank\xE3\x80\x80", long_ascii, long_ascii.substr(0, 255),
                               "A" + std::string(300, 'b') + "\xC3\x84"};
  for (const std::string& name : names) {
    const CompactDocument doc = entry_document(kFields, {"/p/" + name, name, false, 1, 2});
    EXPECT_EQ(text_of(doc, kFields.name_lower), unicode::to_lower(unicode::trim(name))) << name;
    EXPECT_EQ(text_of(doc, kFields.name), name);
  }
  // The loop above compares with the library's own lowering, so this case and the next spell out
  // the expected text. The literals are split because B and C are hex digits and would otherwise
  // be read as part of the escape.
  EXPECT_EQ(text_of(entry_document(kFields, {"/p/x", " \xC3\x84" "BC.TXT ", false, 1, 2}), kFields.name_lower),
            "\xC3\xA4" "bc.txt");
  EXPECT_EQ(text_of(entry_document(kFields, {"/p/x", long_ascii, false, 1, 2}), kFields.name_lower),
            "a" + std::string(254, 'b') + "c");
}

TEST(EntryDocument, FileKeepsNameAndLowersTrimmedName) {
  testing::TempDir dir;
  // The outer spaces must survive in name and disappear only from name_lower.
  const std::string path = dir / " Foo.TXT ";
  testing::write_file(path, "12345");
  set_mtime(path, 1'700'000'000);
  auto doc = build_entry_document(kFields, path, "stored/path");
  ASSERT_TRUE(doc);
  // The stored path is the caller's text, not the place the file was read from.
  EXPECT_EQ(text_of(*doc, kFields.path), "stored/path");
  EXPECT_EQ(text_of(*doc, kFields.name), " Foo.TXT ");
  EXPECT_EQ(text_of(*doc, kFields.name_lower), "foo.txt");
  EXPECT_EQ(number_of(*doc, kFields.is_file), 1u);
  EXPECT_EQ(number_of(*doc, kFields.is_dir), 0u);
  // Seconds become milliseconds: 1,700,000,000 times 1000.
  EXPECT_EQ(number_of(*doc, kFields.modified_time), 1'700'000'000'000u);
  EXPECT_EQ(number_of(*doc, kFields.size), 5u);
}

TEST(EntryDocument, FolderAndPre1970Times) {
  testing::TempDir dir;
  const std::string folder = dir / "Sub";
  std::filesystem::create_directory(folder);
  testing::write_file(folder + "/a", std::string(5000, 'x'));
  // Set after the file is written, since creating an entry in a folder updates the folder's own
  // time. The value is one day before 1970.
  set_mtime(folder, -86400);
  auto doc = build_entry_document(kFields, folder, folder);
  ASSERT_TRUE(doc);
  EXPECT_EQ(number_of(*doc, kFields.is_file), 0u);
  EXPECT_EQ(number_of(*doc, kFields.is_dir), 1u);
  // Neither the folder's own size nor the 5000 bytes inside it are stored.
  EXPECT_EQ(number_of(*doc, kFields.size), 0u);
  // The field is unsigned, so a time before 1970 is stored as 0.
  EXPECT_EQ(number_of(*doc, kFields.modified_time), 0u);
}

TEST(EntryDocument, LinksBadNamesAndMissingEntriesGiveNone) {
  testing::TempDir dir;
  testing::write_file(dir / "target", "x");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::filesystem::create_directory_symlink(dir.path(), dir / "dirlink");
  // The byte 0xff cannot occur in UTF-8. The normalized path given for this file below is plain
  // text, which shows that the name from the raw path decides.
  testing::write_file(dir / "bad\xff.txt", "x");
  EXPECT_FALSE(build_entry_document(kFields, dir / "link", "link"));
  EXPECT_FALSE(build_entry_document(kFields, dir / "dirlink", "dirlink"));
  EXPECT_FALSE(build_entry_document(kFields, dir / "bad\xff.txt", "bad"));
  EXPECT_FALSE(build_entry_document(kFields, dir / "missing", "missing"));
  // The root exists and its metadata can be read; it fails for want of a last component.
  EXPECT_FALSE(build_entry_document(kFields, "/", "/"));
}

TEST(EntryDocument, BackslashIsANameCharacterUnderPosix) {
  EXPECT_EQ(index_path_text(platform::PathPolicy::Posix, "/a/b\\c"), "/a/b\\c");
  EXPECT_EQ(index_path_text(platform::PathPolicy::Windows, "C:\\Users\\A b"), "C:/Users/A b");
  EXPECT_EQ(entry_name(platform::PathPolicy::Posix, "/a/b\\c"), "b\\c");
  // The same backslash that belongs to the name in the line above separates components here.
  EXPECT_EQ(entry_name(platform::PathPolicy::Windows, "C:\\Users\\b\\c"), "c");
  EXPECT_EQ(entry_name(platform::PathPolicy::Windows, "C:\\"), std::nullopt);
  EXPECT_EQ(entry_name(platform::PathPolicy::Posix, "/a/.."), std::nullopt);
  EXPECT_EQ(entry_name(platform::PathPolicy::Posix, "/a/b/"), "b");
  // This one passes through split_path, as the direct search for the last slash finds only ".".
  EXPECT_EQ(entry_name(platform::PathPolicy::Posix, "/a/b/."), "b");
  EXPECT_EQ(entry_name(platform::PathPolicy::Posix, "."), std::nullopt);
  EXPECT_EQ(entry_name(platform::PathPolicy::Posix, "//"), std::nullopt);
  EXPECT_EQ(entry_name(platform::PathPolicy::Posix, "."), std::nullopt);

  testing::TempDir dir;
  // A real file with a backslash in its name shows that the native policy keeps it in both name
  // and path.
  testing::write_file(dir / "x\\y", "");
  auto doc = build_entry_document(kFields, dir / "x\\y", index_path_text(platform::kNativePathPolicy, dir / "x\\y"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(text_of(*doc, kFields.name), "x\\y");
  EXPECT_EQ(text_of(*doc, kFields.path), dir / "x\\y");
}

TEST(SearchIndexWriter, OneThreadNoMergesAndManualReload) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "index");
  auto index = obrinda::index::create_index_with_schema(dir / "index", search_index_schema().schema);
  ASSERT_TRUE(index);
  EXPECT_TRUE(has_search_index_schema(*index));
  auto writer = create_search_index_writer(*index);
  ASSERT_TRUE(writer) << writer.error().message;
  EXPECT_EQ((*writer)->debug_text(),
            "IndexWriter { threads: 1, memory_budget_per_thread: 100000000, merge_policy: NoMergePolicy }");

  // The first writer is still alive and holds the lock, so this attempt must fail with the
  // engine's own text.
  auto second = create_search_index_writer(*index);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("Failed to acquire index lock."), std::string::npos) << second.error().message;

  // Opened before anything is added, so that the counts below show when new documents become
  // visible.
  auto reader = build_search_index_reader(*index);
  ASSERT_TRUE(reader);
  testing::write_file(dir / "docs/a.txt", "a");
  // create_directory makes only the last component, so docs must already exist from the write
  // before it.
  std::filesystem::create_directory(dir / "docs/B");
  EXPECT_TRUE(add_entry_document(**writer, kFields, dir / "docs/a.txt", "a"));
  EXPECT_TRUE(add_entry_document(**writer, kFields, dir / "docs/B", "B"));
  // A missing entry is refused without disturbing the two already added, as the final count of 2
  // confirms.
  EXPECT_FALSE(add_entry_document(**writer, kFields, dir / "docs/none", "none"));
  ASSERT_TRUE((*writer)->commit());
  // The commit alone changes nothing for an open reader; the count moves from 0 to 2 only with the
  // reload.
  EXPECT_EQ(count_live_documents(**reader), 0u);
  ASSERT_TRUE((*reader)->reload());
  EXPECT_EQ(count_live_documents(**reader), 2u);
}

}  // namespace
}  // namespace nolvo::global_search
