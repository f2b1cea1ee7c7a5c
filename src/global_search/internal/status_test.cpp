/*
 * Checks the status file's text form, its strict reader, its write and fallback path, and the
 * polled status record. Serialising tests compare whole strings, so key order and null values are
 * pinned along with the content. The reader is run over a table of accepted and refused texts,
 * some of them pairs on either side of a limit. File tests use a temporary folder, and one swaps
 * in a file system that fails a chosen rename.
 */
#include "src/global_search/internal/status.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "platform/faulty_fs.hpp"
#include "platform/fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

constexpr std::string_view kDefaultMeta =
    R"({"last_scan_time":null,"indexed_item_count":0,"schema_version":1,"last_scan_outcome":null,)"
    R"("last_scan_reason":null,"last_scan_started_time":null,"last_scan_finished_time":null,)"
    R"("last_scan_duration_ms":null,"last_scan_indexed_item_count":null,"last_scan_error":null,)"
    R"("indexed_drive_roots":[]})";

// Fills each optional field, so one lost on the way out or in breaks the round trip. A duration of
// 0 must stay distinct from null, the finish time is the largest uint64_t, and the last root needs
// its backslash escaped.
GlobalSearchMeta full_meta() {
  GlobalSearchMeta m;
  m.last_scan_time = 1700000000000;
  m.indexed_item_count = 42;
  m.last_scan_outcome = ScanOutcome::kCanceled;
  m.last_scan_reason = ScanReason::DriveChange;
  m.last_scan_started_time = 1;
  m.last_scan_finished_time = 18446744073709551615ull;
  m.last_scan_duration_ms = 0;
  m.last_scan_indexed_item_count = 7;
  m.last_scan_error = "Access is denied. (os error 5)";
  m.indexed_drive_roots = {"C:/", "/media/x\\y"};
  return m;
}

TEST(SearchStatusFile, DefaultMetaIsCompactInTableOrder) {
  EXPECT_EQ(serialize_search_meta(GlobalSearchMeta{}), kDefaultMeta);
  auto round = parse_search_meta(serialize_search_meta(full_meta()));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, full_meta());
}

TEST(SearchStatusFile, StrictReaderCases) {
  struct Case {
    std::string_view text;
    bool readable;
  };
  // Limits are tested from both sides where possible: schema version 4294967295 fits uint32_t and
  // 4294967296 does not; ten array values suffice, while nine lack the error field and twelve run
  // past the root list. The later_key case holds a negative fraction and a repeated key, both fine
  // in a skipped value.
  const Case cases[] = {
      {R"({"indexed_item_count":3,"schema_version":1})", true},
      {R"(  {"schema_version":1,"indexed_item_count":3,"later_key":{"a":[1,{"b":-1.5}],"a":2}} )", true},
      {R"({"indexed_item_count":3})", false},
      {R"({"schema_version":1})", false},
      {R"({"indexed_item_count":3,"schema_version":1,"last_scan_outcome":"cancelled"})", false},
      {R"({"indexed_item_count":3,"schema_version":1,"last_scan_outcome":"canceled"})", true},
      {R"({"indexed_item_count":3,"schema_version":1,"last_scan_outcome":{"failed":null}})", true},
      {R"({"indexed_item_count":3,"schema_version":1,"last_scan_outcome":{"failed":1}})", false},
      {R"({"indexed_item_count":3,"schema_version":1,"last_scan_reason":{"idle":null,"manual":null}})", false},
      {R"({"indexed_item_count":3,"schema_version":1,"last_scan_reason":{}})", false},
      {R"({"indexed_item_count":3,"schema_version":1,"last_scan_reason":"DriveChange"})", false},
      {R"({"indexed_item_count":3,"schema_version":1,"last_scan_time":-1})", false},
      {R"({"indexed_item_count":3.0,"schema_version":1})", false},
      {R"({"indexed_item_count":3,"schema_version":4294967296})", false},
      {R"({"indexed_item_count":3,"schema_version":4294967295})", true},
      {R"({"indexed_item_count":18446744073709551616,"schema_version":1})", false},
      {R"({"indexed_item_count":3,"indexed_item_count":3,"schema_version":1})", false},
      {R"({"indexed_item_count":3,"schema_version":1,"indexed_drive_roots":null})", false},
      {R"({"indexed_item_count":3,"schema_version":1,"indexed_drive_roots":["a",1]})", false},
      {R"({"indexed_item_count":3,"schema_version":1,"last_scan_error":null,"last_scan_time":null})", true},
      {R"({"indexed_item_count":3,"schema_version":1}x)", false},
      {R"({"indexed_item_count":3,"schema_version":1}{})", false},
      {"\xEF\xBB\xBF{\"indexed_item_count\":3,\"schema_version\":1}", false},
      {R"([null,3,1,null,null,null,null,null,null,null])", true},
      {R"([null,3,1,"completed","idle",1,2,1,5,null,["C:/"]])", true},
      {R"([null,3,1,null,null,null,null,null,null])", false},
      {R"([null,3,1,null,null,null,null,null,null,null,[],0])", false},
      {R"("status")", false},
      {"", false},
  };
  // The text is printed on failure, which identifies the row.
  for (const Case& c : cases) EXPECT_EQ(parse_search_meta(c.text).has_value(), c.readable) << c.text;

  auto minimal = parse_search_meta(R"({"indexed_item_count":3,"schema_version":1})");
  ASSERT_TRUE(minimal);
  // Keys missing from the text must equal a default record, whose schema version is already 1.
  GlobalSearchMeta expected;
  expected.indexed_item_count = 3;
  EXPECT_EQ(*minimal, expected);

  // Eleven values, the full array form; the names and the count of 5 show that positions map to
  // the right fields.
  auto array = parse_search_meta(R"([null,3,1,"completed","idle",1,2,1,5,null,["C:/"]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->last_scan_outcome, ScanOutcome::kCompleted);
  EXPECT_EQ(array->last_scan_reason, ScanReason::Idle);
  EXPECT_EQ(array->last_scan_indexed_item_count, 5u);
  EXPECT_EQ(array->indexed_drive_roots, std::vector<std::string>{"C:/"});
}

TEST(SearchStatusFile, DeepNestingInAnUnknownKeyIsRefusedWithoutRecursion) {
  // The outer object takes depth 1, so the 64th opening bracket reaches depth 65 and stops the
  // parse. The reader keeps a counter instead of calling itself for each level.
  std::string deep = R"({"indexed_item_count":3,"schema_version":1,"x":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  EXPECT_FALSE(parse_search_meta(deep));
}

TEST(SearchStatusFile, WritesThroughTemporaryFileAndReadsBack) {
  testing::TempDir dir;
  ASSERT_TRUE(write_search_status_file(dir.path(), full_meta()));
  EXPECT_EQ(testing::read_file(dir / "global-search/status.json"), serialize_search_meta(full_meta()));
  EXPECT_FALSE(std::filesystem::exists(dir / "global-search/status.json.tmp"));
  // The second write meets an existing target, so this covers replacement as well as creation.
  ASSERT_TRUE(write_search_status_file(dir.path(), GlobalSearchMeta{}));
  EXPECT_EQ(read_search_status_file(dir.path()), GlobalSearchMeta{});

  // Well-formed JSON without a schema version reads as nothing, the same as the missing file
  // below.
  testing::write_file(dir / "global-search/status.json", R"({"indexed_item_count":1})");
  EXPECT_FALSE(read_search_status_file(dir.path()));
  testing::TempDir empty;
  EXPECT_FALSE(read_search_status_file(empty.path()));
}

TEST(SearchStatusFile, TargetThatIsAFolderReadsAsNothingAndFailsBothRenames) {
  testing::TempDir dir;
  // The inner folder keeps the target from being empty, so it can be neither replaced by the
  // rename nor deleted by the fallback.
  std::filesystem::create_directories(dir / "global-search/status.json/inner");
  EXPECT_FALSE(read_search_status_file(dir.path()));
  auto written = write_search_status_file(dir.path(), GlobalSearchMeta{});
  ASSERT_FALSE(written);
  const std::string& text = written.error().message;
  EXPECT_TRUE(text.starts_with("Failed to replace search status metadata: ")) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  EXPECT_NE(text.find("; "), std::string::npos) << text;
  // The new record stays behind in the temporary file after both attempts fail.
  EXPECT_TRUE(std::filesystem::exists(dir / "global-search/status.json.tmp"));
}

TEST(SearchStatusFile, FirstRenameFailureFallsBackToDeleteAndRename) {
  testing::TempDir dir;
  // Written before the faulty file system is installed, so its rename is not among the two counted
  // below.
  ASSERT_TRUE(write_search_status_file(dir.path(), full_meta()));
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_call(platform::FsCall::kRename, 1, 5);
  platform::ScopedFileSystem scoped(faulty);
  ASSERT_TRUE(write_search_status_file(dir.path(), GlobalSearchMeta{}));
  EXPECT_EQ(read_search_status_file(dir.path()), GlobalSearchMeta{});
  // Two renames show that the fallback ran and the injected failure was really met.
  EXPECT_EQ(faulty.calls(platform::FsCall::kRename), 2u);
}

TEST(SearchStatusRecord, InitialRecordHas23KeysInOrder) {
  OrderedJson json = serialize_global_search_status(GlobalSearchStatus{});
  // Comparing the dumped text pins key order too, which a comparison by key would not.
  EXPECT_EQ(json.dump(),
            R"({"is_scan_in_progress":false,"is_committing":false,"is_parallel_scan":false,"scan_phase":"idle",)"
            R"("scan_reason":null,"last_scan_time":null,"last_scan_outcome":null,"last_scan_reason":null,)"
            R"("last_scan_started_time":null,"last_scan_finished_time":null,"last_scan_duration_ms":null,)"
            R"("last_scan_indexed_item_count":null,"last_scan_error":null,"indexed_item_count":0,)"
            R"("scan_indexed_item_count":0,"indexed_drive_roots":[],"index_size_bytes":0,)"
            R"("current_drive_root":null,"current_scan_path":null,"drive_scan_errors":[],)"
            R"("is_index_valid":false,"scanned_drives_count":0,"total_drives_count":0})");
  // Covers enum names and the shape of an error entry, which the initial record can't show.
  GlobalSearchStatus s;
  s.scan_phase = ScanPhase::kCommitting;
  s.scan_reason = ScanReason::SettingsChange;
  s.drive_scan_errors = {{"D:/", "The device is not ready. (os error 21)"}};
  OrderedJson busy = serialize_global_search_status(s);
  EXPECT_EQ(busy["scan_phase"], "committing");
  EXPECT_EQ(busy["scan_reason"], "settingsChange");
  EXPECT_EQ(busy["drive_scan_errors"].dump(), R"j([{"drive_root":"D:/","message":"The device is not ready. (os error 21)"}])j");
}

}  // namespace
}  // namespace nolvo::global_search
