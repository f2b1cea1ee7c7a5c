// The global search commands: typed settings records, and the commands through the headless host.

#include "src/ipc/internal/global_search_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "src/global_search/test_fixture.hpp"
#include "src/ipc/internal/records.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// Sends the text through convert as one record argument, so the decoding rules are tested without
// starting a host. What comes back is still JSON; the spec's read() makes the typed struct from
// it, and is called here only once the result is known to hold a value.
Result<OrderedJson> decode(const RecordSpec& spec, std::string_view text) {
  return convert(OrderedJson::parse(text), ArgSpec{"settings", ArgKind::kRecord, &spec});
}

TEST(GlobalSearchRecords, DecodedRecordsBecomeTypedRecords) {
  // The object form names its fields. A limit of 0 is a legal value and must reach the struct as 0
  // instead of being replaced by a default.
  auto options = decode(records::global_search_query_options(),
                        R"({"limit":0,"include_files":true,"include_directories":false,"exact_match":true,)"
                        R"("typo_tolerance":false,"min_score_threshold":0.7})");
  ASSERT_TRUE(options);
  auto typed = records::global_search_query_options().read(*options);
  EXPECT_EQ(typed.limit, 0u);
  EXPECT_TRUE(typed.include_files);
  EXPECT_FALSE(typed.include_directories);
  EXPECT_TRUE(typed.exact_match);
  EXPECT_EQ(typed.min_score_threshold, 0.7f);
  // The same record may come as an array, with the fields taken by position: 5 is the limit and
  // the closing null is min_score_threshold. Null must read as no threshold, which differs from a
  // threshold of 0.
  auto absent = decode(records::global_search_query_options(), R"([5,true,true,false,false,null])");
  ASSERT_TRUE(absent);
  EXPECT_EQ(records::global_search_query_options().read(*absent).min_score_threshold, std::nullopt);
  // Text is not turned into a number: "0.7" in quotes is refused with a type error, while the bare
  // 0.7 above is accepted.
  auto text = decode(records::global_search_query_options(), R"([5,true,true,false,false,"0.7"])");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message.starts_with("invalid type")) << text.error().message;

  // Four values are given and the fifth, the scan reason, is left out, so it falls back to Manual.
  auto settings = decode(records::global_search_settings(), R"([3,["/tmp"],["/","/home"],true])");
  ASSERT_TRUE(settings);
  auto scan = records::global_search_settings().read(*settings);
  EXPECT_EQ(scan.scan_depth, 3u);
  EXPECT_EQ(scan.ignored_paths, std::vector<std::string>{"/tmp"});
  EXPECT_EQ(scan.drive_roots.size(), 2u);
  EXPECT_EQ(scan.scan_reason, global_search::ScanReason::Manual);
  // An enum value can be written as an object with one key and a null value:
  // {"settingsChange":null} reads as SettingsChange.
  auto reason = decode(records::global_search_settings(), R"([3,[],[],false,{"settingsChange":null}])");
  ASSERT_TRUE(reason);
  EXPECT_EQ(records::global_search_settings().read(*reason).scan_reason, global_search::ScanReason::SettingsChange);

  // This record has no optional tail. Two values out of three fail, and the message gives both the
  // length found and the length expected.
  auto paths = decode(records::index_paths_settings(), R"([["/a"],2])");
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().message, "invalid length 2, expected struct IndexPathsSettings with 3 elements");
  auto three = decode(records::index_paths_settings(), R"([["/a"],2,["/a/x"]])");
  ASSERT_TRUE(three);
  auto typed_paths = records::index_paths_settings().read(*three);
  EXPECT_EQ(typed_paths.paths, std::vector<std::string>{"/a"});
  EXPECT_EQ(typed_paths.scan_depth, 2u);
}

// The test removes what init made in the host's data folder (kept for the test process).
TEST(GlobalSearchCommands, StatusCancelInitIndexPathsAndQueriesThroughTheHost) {
  testing::TempDir dir;
  std::string search_dir;
  {
    // The host gets a runtime folder of its own. The client lives in this inner block, so it is
    // destroyed before the index folder is removed at the end.
    HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_RUNTIME_DIR=" + dir.path()});

    // This first status is the baseline for the cancel check below. The exact field count makes an
    // added or dropped status field show up here.
    Json initial = client.call("global_search_get_status", Json::object());
    ASSERT_TRUE(initial["ok"].get<bool>()) << initial.dump();
    EXPECT_EQ(initial["value"].size(), 23u);
    EXPECT_EQ(initial["value"]["scan_phase"], "idle");
    EXPECT_EQ(initial["value"]["last_scan_time"], nullptr);
    EXPECT_EQ(initial["value"]["indexed_item_count"], 0);

    // A cancel with no scan running succeeds with null and leaves the whole status as it was.
    Json cancel = client.call("global_search_cancel_scan", Json::object());
    ASSERT_TRUE(cancel["ok"].get<bool>()) << cancel.dump();
    EXPECT_EQ(cancel["value"], nullptr);
    EXPECT_EQ(client.call("global_search_get_status", Json::object())["value"], initial["value"]);

    // An empty path list is no error: it answers 0, even though global_search_init has not been
    // called yet.
    Json none = client.call("global_search_index_paths",
                            {{"settings", {{"paths", Json::array()}, {"scan_depth", 1}, {"ignored_paths", Json::array()}}}});
    ASSERT_TRUE(none["ok"].get<bool>()) << none.dump();
    EXPECT_EQ(none["value"], 0);

    // A scan starts without waiting; polling sees it end. The fixture lies in /tmp, which is on
    // the skip list, so it completes with nothing indexed.
    Json start = client.call("global_search_start_scan",
                             {{"settings", {{"scan_depth", 1}, {"ignored_paths", Json::array()},
                                            {"drive_roots", {dir.path()}}, {"parallel_scan", false}}}});
    ASSERT_TRUE(start["ok"].get<bool>()) << start.dump();
    Json after;
    // Up to 500 polls with 10 ms between them give the scan at least five seconds. If it is still
    // running then, the loop just ends and the checks below fail on the last status read.
    for (int i = 0; i < 500; ++i) {
      after = client.call("global_search_get_status", Json::object())["value"];
      if (after["is_scan_in_progress"] == false) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(after["is_scan_in_progress"], false);
    EXPECT_EQ(after["scan_phase"], "idle");
    // The reason belongs to a running scan and goes back to null at the end, whereas the outcome
    // and the indexed roots stay readable afterwards.
    EXPECT_EQ(after["scan_reason"], nullptr);
    EXPECT_EQ(after["last_scan_outcome"], "completed") << after.dump();
    EXPECT_EQ(after["indexed_drive_roots"], Json::array({dir.path()}));

    // The index lies in the application's data folder, not under the temporary one, so its path is
    // asked from the host and kept outside the block for the clean-up.
    Json dirs = client.call("get_app_dirs", Json::object());
    ASSERT_TRUE(dirs["ok"].get<bool>()) << dirs.dump();
    search_dir = dirs["value"]["appDataDir"].get<std::string>() + "/global-search";
    Json init = client.call("global_search_init", Json::object());
    ASSERT_TRUE(init["ok"].get<bool>()) << init.dump();
    // The scan above completed but indexed nothing, and the index still does not count as valid.
    // Init answers with the same status record that global_search_get_status gives.
    EXPECT_EQ(init["value"]["is_index_valid"], false);
    EXPECT_TRUE(std::filesystem::is_directory(search_dir + "/index")) << search_dir;
    EXPECT_EQ(client.call("global_search_get_status", Json::object())["value"], init["value"]);

    // The index query over a folder indexed into the live index (kept off the skip list).
    testing::TempDir tree(global_search::fixture::fixture_base_in(NOLVO_BINARY_DIR));
    testing::write_file(tree / "Quarterly Report.xlsx", "x");
    Json indexed = client.call("global_search_index_paths",
                               {{"settings", {{"paths", {tree.path()}}, {"scan_depth", 2}, {"ignored_paths", Json::array()}}}});
    ASSERT_TRUE(indexed["ok"].get<bool>()) << indexed.dump();
    const Json options = {{"limit", 5},           {"include_files", true}, {"include_directories", false},
                          {"exact_match", false}, {"typo_tolerance", true}, {"min_score_threshold", nullptr}};
    // Each word lacks one letter of the file name ("quarterly", "report"), so the hit depends on
    // typo_tolerance being true in the options.
    Json found = client.call("global_search_query", {{"query", "quartely reprt"}, {"options", options}});
    ASSERT_TRUE(found["ok"].get<bool>()) << found.dump();
    ASSERT_EQ(found["value"].size(), 1u) << found.dump();
    EXPECT_EQ(found["value"][0]["path"], tree / "Quarterly Report.xlsx");
    EXPECT_EQ(found["value"][0]["ext"], "xlsx");
    // Deleted, and its folder indexed again: no longer found.
    std::filesystem::remove(tree / "Quarterly Report.xlsx");
    indexed = client.call("global_search_index_paths",
                          {{"settings", {{"paths", {tree.path()}}, {"scan_depth", 2}, {"ignored_paths", Json::array()}}}});
    ASSERT_TRUE(indexed["ok"].get<bool>()) << indexed.dump();
    found = client.call("global_search_query", {{"query", "quartely reprt"}, {"options", options}});
    ASSERT_TRUE(found["ok"].get<bool>()) << found.dump();
    EXPECT_EQ(found["value"], Json::array()) << found.dump();

    // The path-list query reads the disk; keys come in the record's order.
    testing::write_file(dir / "Data/Report.PDF", "12345");
    // Of the three paths only the report gives a hit. The root folder and the path that does not
    // exist are left out without making the call fail.
    Json listed = client.call("global_search_query_paths",
                              {{"paths", {dir / "Data/Report.PDF", "/", dir / "gone.pdf"}}, {"query", "report"},
                               {"options", options}});
    ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
    ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
    std::vector<std::string> keys;
    // The keys are gathered in the order they arrive, because looking fields up by name would not
    // notice a changed order.
    for (const auto& item : listed["value"][0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "ext", "path", "size", "item_count", "modified_time",
                                              "accessed_time", "created_time", "mime", "is_file", "is_dir",
                                              "is_symlink", "is_hidden", "score"}));
    EXPECT_EQ(listed["value"][0]["name"], "Report.PDF");
    EXPECT_EQ(listed["value"][0]["size"], 5);
    // The score is compared as printed text. A 32-bit 0.98 widened to double would print as
    // 0.9800000190734863, which a comparison with a tolerance would let through.
    EXPECT_EQ(listed["value"][0]["score"].dump(), "0.98");
  }
  if (!search_dir.empty()) std::filesystem::remove_all(search_dir);
}

}  // namespace
}  // namespace nolvo::ipc
