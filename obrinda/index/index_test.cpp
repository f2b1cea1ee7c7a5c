/*
 * Tests creating, opening, loading and saving an index against real files in a temporary folder.
 * Most tests create a valid index, overwrite meta.json by hand where they need a special or
 * damaged state, and then check the returned error or the loaded values. The helpers supply a
 * fixed schema, a meta text with chosen segments, access to the corruption payload and a capture
 * of log lines. The segment tests also watch the inventory count to see when records appear and
 * disappear.
 */
#include "obrinda/index/index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "obrinda/core/log.hpp"
#include "obrinda/directory/managed_paths.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::index {
namespace {

using nolvo::testing::TempDir;
using nolvo::testing::read_file;
using nolvo::testing::write_file;

// Has 32 hex digits and no hyphens, which is the form segment file names use. The JSON writer
// emits the hyphenated form, while the tests below show that the reader accepts this one too.
constexpr std::string_view kIndexId = "0123456789abcdef0f1e2d3c4b5a6978";

// Fields get their numbers in the order they are added: path 0, name 1, size 2. Each call builds a
// separate schema, so the tests compare schemas by content.
schema::SharedSchema test_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::new_text_field_entry(
      "path", schema::options_with_stored({schema::TextFieldIndexing{schema::IndexRecordOption::kBasic, true, "raw"},
                                           false, false, false})));
  builder.add_field(schema::new_text_field_entry("name", {schema::TextFieldIndexing{}, false, false, false}));
  builder.add_field(schema::new_u64_field_entry("size", {false, false, true, true, false}));
  return builder.finish();
}

// A "meta.json" with the test schema and the given segments array.
std::string meta_with_segments(std::string_view segments) {
  UntrackedIndexMeta meta{{}, {}, test_schema(), 5, std::nullopt};
  std::string text = render_meta_json_pretty(meta);
  // The search text is 14 characters long, the length replaced below, and matches only while the
  // pretty writer prints an empty array as [] on the same line.
  std::size_t at = text.find("\"segments\": []");
  return text.replace(at, 14, "\"segments\": " + std::string(segments));
}

// Returns a reference into the error, so the caller must keep the failed result alive. With
// another payload it returns a static empty value, so later comparisons fail instead of
// dereferencing null.
const core::DataCorruption& corruption_of(const core::IndexEngineError& error) {
  EXPECT_EQ(error.kind(), core::IndexEngineErrorKind::kDataCorruption);
  static const core::DataCorruption kNone;
  const auto* corruption = error.payload<core::DataCorruption>();
  return corruption != nullptr ? *corruption : kNone;
}

// Collects log lines as "level target text" while it is in scope. The sink is process-wide and is
// reset to none at the end, not to an earlier one, so captures must not be nested.
class LogCapture {
 public:
  LogCapture() {
    // The sink captures this, so the object has to stay at its address until the destructor has
    // removed the sink.
    core::set_log_sink([this](core::LogLevel level, std::string_view target, std::string_view text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::to_string(static_cast<int>(level)) + " " + std::string(target) + " " + std::string(text));
    });
  }
  ~LogCapture() { core::set_log_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
};

TEST(IndexOpenTest, MissingPathAndPlainFile) {
  TempDir dir;
  auto missing = open_index_in_directory(dir / "missing");
  ASSERT_FALSE(missing);
  ASSERT_EQ(missing.error().kind(), core::IndexEngineErrorKind::kOpenDirectoryError);
  EXPECT_EQ(missing.error().payload<core::OpenDirectoryError>()->kind,
            core::OpenDirectoryError::Kind::kDoesNotExist);

  write_file(dir / "file", "x");
  auto file = open_index_in_directory(dir / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().payload<core::OpenDirectoryError>()->kind,
            core::OpenDirectoryError::Kind::kNotADirectory);

  // An existing folder without an index opens as a directory, so the failure comes one step later,
  // when meta.json is read.
  auto empty = open_index_in_directory(dir.path());
  ASSERT_FALSE(empty);
  ASSERT_EQ(empty.error().kind(), core::IndexEngineErrorKind::kOpenReadError);
  EXPECT_EQ(empty.error().payload<core::OpenReadError>()->kind,
            core::OpenReadError::Kind::kFileDoesNotExist);
}

TEST(IndexCreateTest, CreateThenOpen) {
  TempDir dir;
  LogCapture logs;
  auto created = create_index_with_schema(dir.path(), test_schema());
  ASSERT_TRUE(created) << core::format_index_error(created.error());
  EXPECT_EQ(*created->schema(), *test_schema());
  EXPECT_EQ(created->settings(), IndexSettings{});

  std::string text = read_file(dir / "meta.json");
  // Compares the file byte for byte with a meta built by hand: no segments, opstamp 0, no payload,
  // plus the final line feed.
  UntrackedIndexMeta expected{{}, {}, test_schema(), 0, std::nullopt};
  EXPECT_EQ(text, render_meta_json_pretty(expected) + "\n");
  auto managed = directory::parse_managed_paths(read_file(dir / ".managed.json"));
  ASSERT_TRUE(managed);
  // Nobody registers meta.json explicitly here; the write through the managed directory puts it on
  // the list.
  EXPECT_EQ(*managed, std::vector<std::string>{"meta.json"});
  // Only the first line is checked, because save_metas() also logs the saved text at debug level
  // after the write.
  EXPECT_EQ(logs.lines().front(), "2 obrinda::indexer::segment_updater save metas");

  auto opened = open_index_in_directory(dir.path());
  ASSERT_TRUE(opened) << core::format_index_error(opened.error());
  EXPECT_TRUE(schema::schemas_equal(*opened->schema(), *created->schema()));
  EXPECT_EQ(opened->schema()->get_field("path"), schema::Field{0});
  EXPECT_EQ(opened->schema()->get_field("name"), schema::Field{1});
  EXPECT_EQ(opened->schema()->get_field("size"), schema::Field{2});
  EXPECT_EQ(opened->settings(), created->settings());
  auto meta = load_index_meta_with_default_ops(*opened);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->segments.empty());
  EXPECT_EQ(meta->opstamp, 0u);
  EXPECT_FALSE(meta->payload.has_value());
}

TEST(IndexCreateTest, SecondCreateLeavesTheIndexAlone) {
  TempDir dir;
  ASSERT_TRUE(create_index_with_schema(dir.path(), test_schema()));
  // The broken content shows that creation looks only at whether the file exists and never parses
  // it. Neither this file nor the managed list may change.
  write_file(dir / "meta.json", "{ not even json");
  std::string managed = read_file(dir / ".managed.json");
  auto again = create_index_with_schema(dir.path(), test_schema());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), core::IndexEngineErrorKind::kIndexAlreadyExists);
  EXPECT_EQ(core::format_index_error(again.error()), "Index already exists");
  EXPECT_EQ(read_file(dir / "meta.json"), "{ not even json");
  EXPECT_EQ(read_file(dir / ".managed.json"), managed);
}

// Creation works in an existing folder only. The error comes from opening the directory, before
// anything could be written.
TEST(IndexCreateTest, MissingFolderIsNotCreated) {
  TempDir dir;
  auto created = create_index_with_schema(dir / "missing", test_schema());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), core::IndexEngineErrorKind::kOpenDirectoryError);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(IndexCreateTest, BuilderWithoutSchema) {
  TempDir dir;
  IndexBuilder builder = default_index_settings();
  auto created = create_index(builder, dir.path());
  ASSERT_FALSE(created);
  EXPECT_EQ(core::format_index_error(created.error()), "An invalid argument was passed: 'no schema passed'");
  EXPECT_FALSE(std::filesystem::exists(dir / "meta.json"));
  // The same missing schema gives a different error kind here, one that names the missing argument
  // instead of describing the problem.
  auto schema = require_index_builder_schema(builder);
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().kind(), core::IndexEngineErrorKind::kIndexBuilderMissingArgument);
  EXPECT_EQ(schema.error().text(), "schema");
}

TEST(IndexCreateTest, CustomSettingsAreWrittenAndReadBack) {
  TempDir dir;
  IndexBuilder builder = default_index_settings();
  builder.schema = test_schema();
  // Every value differs from its default. The false matters most, since the writer leaves that key
  // out when it is true.
  builder.settings = {DocStoreCompressor::kNone, false, 4096};
  ASSERT_TRUE(create_index(builder, dir.path()));
  auto opened = open_index_in_directory(dir.path());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->settings(), builder.settings);
}

TEST(IndexLoadTest, InvalidUtf8) {
  TempDir dir;
  ASSERT_TRUE(create_index_with_schema(dir.path(), test_schema()));
  // The byte 0xff can never occur in UTF-8, so the load stops at the encoding check, before any
  // JSON parsing.
  write_file(dir / "meta.json", "{\"segments\": \"\xff\"}");
  // Installed after the index was created, so the expected list holds only what opening logs. The
  // leading 0 is the number of the error level.
  LogCapture logs;
  auto opened = open_index_in_directory(dir.path());
  ASSERT_FALSE(opened);
  const auto& corruption = corruption_of(opened.error());
  EXPECT_EQ(corruption.filepath, "meta.json");
  EXPECT_EQ(corruption.comment, "Meta file does not contain valid utf8 file.");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"0 obrinda::index::index Meta data is not valid utf8."});
}

TEST(IndexLoadTest, UnreadableJsonNamesTheErrorAndTheContent) {
  TempDir dir;
  ASSERT_TRUE(create_index_with_schema(dir.path(), test_schema()));
  // The closing brace stands at column 15, right after the opening bracket at column 14, where the
  // parser expects a value. The expected comment quotes the whole file, with its line feed
  // escaped.
  write_file(dir / "meta.json", "{\"segments\": [}\n");
  auto opened = open_index_in_directory(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(corruption_of(opened.error()).comment,
            "Meta file cannot be deserialized. Error(\"expected value\", line: 1, column: 15). "
            "Content: \"{\\\"segments\\\": [}\\n\"");
}

// The duplicate name has to come back as a parse error from reading the schema, wrapped as
// corruption like any other unreadable meta.
TEST(IndexLoadTest, StoredSchemaNamingAFieldTwiceIsCorruptionNotAStop) {
  TempDir dir;
  ASSERT_TRUE(create_index_with_schema(dir.path(), test_schema()));
  std::string text = meta_with_segments("[]");
  std::size_t at = text.find("\"name\": \"name\"");
  // Renames the second field to "path", the name the first field already has. Both texts are 14
  // characters long.
  text.replace(at, 14, "\"name\": \"path\"");
  write_file(dir / "meta.json", text);
  auto opened = open_index_in_directory(dir.path());
  ASSERT_FALSE(opened);
  const std::string& comment = corruption_of(opened.error()).comment;
  EXPECT_TRUE(comment.starts_with("Meta file cannot be deserialized. Error(\"Field already exists in schema path\""))
      << comment;
}

TEST(IndexLoadTest, InventoryListsLoadedSegmentsWhileTheMetaIsHeld) {
  TempDir dir;
  auto index = create_index_with_schema(dir.path(), test_schema());
  ASSERT_TRUE(index);
  // Both entries carry the same id, so the inventory is shown to count records and not distinct
  // ids. The second has no "deletes" key, which must read the same as null.
  write_file(dir / "meta.json", meta_with_segments(R"([{"segment_id": ")" + std::string(kIndexId) +
                                                   R"(", "max_doc": 8, "deletes": {"num_deleted_docs": 2, "opstamp": 42}},
                                                       {"segment_id": ")" + std::string(kIndexId) + R"(", "max_doc": 3}])"));
  {
    auto meta = load_index_meta_with_default_ops(*index);
    ASSERT_TRUE(meta) << core::format_index_error(meta.error());
    ASSERT_EQ(meta->segments.size(), 2u);
    EXPECT_EQ(meta->opstamp, 5u);
    EXPECT_EQ(index->inventory().count(), 2u);
    const SegmentMeta& first = meta->segments[0];
    // 8 documents minus 2 deleted leaves 6.
    EXPECT_EQ(first.num_docs(), 6u);
    SegmentHandle handle = clone_reader_handles(*index, first);
    // The delete file name includes the opstamp of the delete record, 42, while the store file
    // name depends on the id alone.
    EXPECT_EQ(handle.file_name(SegmentComponent::kDelete), std::string(kIndexId) + ".42.del");
    EXPECT_EQ(handle.file_name(SegmentComponent::kStore), std::string(kIndexId) + ".store");
  }
  // The meta and the handle made from it went out of scope together, and with them the last
  // holders of both records.
  EXPECT_EQ(index->inventory().count(), 0u);
  auto segments = load_searchable_segment_metas(*index);
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments->at(1).max_doc(), 3u);
  // Only the segment vector survives that call, and this is enough to keep both records
  // registered.
  EXPECT_EQ(index->inventory().count(), 2u);
}

TEST(IndexSegmentTest, NewSegmentsAreDistinctAndTracked) {
  TempDir dir;
  auto index = create_index_with_schema(dir.path(), test_schema());
  ASSERT_TRUE(index);
  SegmentHandle a = new_index_segment(*index);
  SegmentHandle b = new_index_segment(*index);
  EXPECT_NE(a.id(), b.id());
  for (const SegmentHandle* s : {&a, &b}) {
    EXPECT_EQ(s->meta.max_doc(), 0u);
    EXPECT_FALSE(s->meta.has_deletes());
    EXPECT_EQ(*s->index.schema(), *index->schema());
  }
  // Each handle holds its own copy of the index, yet both segments show up in the original's
  // inventory.
  EXPECT_EQ(index->inventory().count(), 2u);
}

TEST(IndexSegmentTest, CopiesShareTheManagedList) {
  TempDir dir;
  auto index = create_index_with_schema(dir.path(), test_schema());
  ASSERT_TRUE(index);
  SegmentHandle segment = new_index_segment(*index);
  std::string name = segment.file_name(SegmentComponent::kPostings);
  // Registers through the index copy inside the segment handle; the name must then appear in the
  // list read from the original index.
  ASSERT_TRUE(segment.index.directory().register_managed_file(name));
  auto paths = index->directory().managed_paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), name), paths.end());
}

TEST(IndexSaveTest, SaveMetasReplacesTheFileAndRegistersIt) {
  TempDir dir;
  auto index = create_index_with_schema(dir.path(), test_schema());
  ASSERT_TRUE(index);
  SegmentHandle segment = new_index_segment(*index);
  IndexMeta meta{index->settings(), {finish_segment_meta(segment.meta, 0)}, index->schema(), 9, "note"};
  ASSERT_TRUE(save_metas(meta, index->directory()));
  auto loaded = load_index_meta_with_default_ops(*index);
  ASSERT_TRUE(loaded);
  // Both sides are turned into plain records first, so the comparison is by value and covers
  // settings, schema, opstamp and payload as well.
  EXPECT_EQ(untrack_index_meta(*loaded), untrack_index_meta(meta));
  // The payload is the last key written, so the file must end with it, the closing brace and the
  // added line feed.
  EXPECT_TRUE(read_file(dir / "meta.json").ends_with("\"payload\": \"note\"\n}\n"));
}

}  // namespace
}  // namespace obrinda::index
