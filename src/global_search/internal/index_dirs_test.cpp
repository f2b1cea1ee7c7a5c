/*
 * Runs the index folder operations on real temporary directories and compares folder listings,
 * document counts and error texts. FastTiming takes out the pauses and collects deletion jobs, so
 * background work happens when a test calls it. Where retries or fallbacks are tested, a
 * FaultyFileSystem is put in place by ScopedFileSystem until the end of the scope, and its call
 * counters show how often an operation was tried. The fixtures themselves are made through
 * std::filesystem and so do not add to those counters.
 */
#include "src/global_search/internal/index_dirs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/faulty_fs.hpp"
#include "platform/fs.hpp"
#include "platform/sys_error.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

namespace stdfs = std::filesystem;
using platform::FsCall;

// No pauses; deletion jobs are kept to be run by the test.
struct FastTiming {
  std::vector<std::function<void()>> jobs;
  // The callback holds this object's address, and so do the timing copies inside the jobs. A
  // FastTiming therefore has to stay where it was built and outlive the jobs.
  Timing timing{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                [this](std::function<void()> job) { jobs.push_back(std::move(job)); }};
};

std::string pid() { return std::to_string(platform::current_process_id()); }

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // The directory iterator gives no fixed order; sorting lets tests compare with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

// An index with the search schema holding one document per name.
void make_index(const std::string& folder, std::vector<std::string> names) {
  // An ASSERT that fails in here returns from this helper alone, and the calling test goes on.
  stdfs::create_directories(folder);
  auto index = obrinda::index::create_index_with_schema(folder, search_index_schema().schema);
  ASSERT_TRUE(index);
  auto writer = create_search_index_writer(*index);
  ASSERT_TRUE(writer);
  // The source files live in a directory of their own, so the index folder holds nothing but the
  // index.
  testing::TempDir files;
  for (const auto& name : names) {
    testing::write_file(files / name, "x");
    ASSERT_TRUE(add_entry_document(**writer, search_index_schema().fields, files / name, name));
  }
  // The functions under test open the folder anew and see just committed documents. An empty name
  // list still commits, which gives a valid index with no documents.
  ASSERT_TRUE((*writer)->commit());
}

TEST(IndexDirs, WorkFolderNames) {
  const std::string staging = unique_search_index_dir("/data", "staging");
  EXPECT_TRUE(staging.starts_with("/data/global-search/.index.staging.")) << staging;
  EXPECT_TRUE(staging.ends_with("." + pid())) << staging;
  EXPECT_TRUE(trash_dir_for("/data/global-search/index")->starts_with("/data/global-search/.index.trash.index."));
  // Covers both the trailing slash and the root as parent, where a second slash must not appear.
  EXPECT_TRUE(trash_dir_for("/x/")->starts_with("/.index.trash.x."));
  EXPECT_EQ(trash_dir_for("index"), std::nullopt);
}

TEST(IndexDirs, RenameRetriesHundredTimesThenNamesLabelAndPaths) {
  testing::TempDir dir;
  stdfs::create_directory(dir / "a");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // The count of 0 keeps the fault on from the first rename onwards, so the retries run out.
  faulty.fail_call(FsCall::kRename, 1, platform::win32::kSharingViolation, 0);
  platform::ScopedFileSystem scoped(faulty);
  FastTiming fast;
  auto renamed = rename_with_retries(dir / "a", dir / "b", "back up current search index", fast.timing);
  ASSERT_FALSE(renamed);
  // 32 is the number of the sharing violation injected above; the message carries the error of the
  // last attempt.
  EXPECT_EQ(renamed.error().message, "Failed to back up current search index from " + (dir / "a") + " to " +
                                         (dir / "b") + ": " + platform::SysError{32}.to_string());
  EXPECT_EQ(faulty.calls(FsCall::kRename), 100u);
}

TEST(IndexDirs, TrashRemovesAtOnceOrRenamesAsideForTheDeletionThread) {
  testing::TempDir dir;
  FastTiming fast;
  EXPECT_TRUE(move_index_dir_to_trash(dir / "absent", fast.timing));
  make_index(dir / "index", {"a"});
  EXPECT_TRUE(move_index_dir_to_trash(dir / "index", fast.timing));
  // Neither the absent folder nor the deleted one leaves a trash folder behind.
  EXPECT_TRUE(names_in(dir.path()).empty());

  stdfs::create_directories(dir / "index/sub");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // Removals 1 and 2 fail: the direct attempt, which forces the rename aside, and the first round
  // of the deletion job. The third, in round two, goes through.
  faulty.fail_call(FsCall::kRemoveTree, 1, platform::win32::kAccessDenied, 2);
  platform::ScopedFileSystem scoped(faulty);
  ASSERT_TRUE(move_index_dir_to_trash(dir / "index", fast.timing));
  auto left = names_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".index.trash.index.")) << left[0];
  ASSERT_EQ(fast.jobs.size(), 1u);
  fast.jobs[0]();  // round one fails, round two removes
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_EQ(faulty.calls(FsCall::kRemoveTree), 3u);

  stdfs::create_directories(dir / "index");
  // The counters run on from above. Three removals and one rename have been made, so removal 4 and
  // rename 2 are the direct attempt and the move aside of the new folder. With both failing, the
  // error reaches the caller.
  faulty.fail_call(FsCall::kRemoveTree, 4, platform::win32::kAccessDenied);
  faulty.fail_call(FsCall::kRename, 2, platform::win32::kAccessDenied);
  auto failed = move_index_dir_to_trash(dir / "index", fast.timing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Failed to remove directory " + (dir / "index") + ": " + platform::SysError{5}.to_string());
}

TEST(IndexDirs, StartupSweepSkipsFilesAndOurOwnWork) {
  testing::TempDir dir;
  const std::string search = dir / "global-search";
  // The name ends in "2", which stands for the id of another process; the nested folder shows that
  // whole trees are removed.
  stdfs::create_directories(search + "/.index.backup.x.1.2/deep");
  stdfs::create_directories(search + "/.index.trash.y.1.2");
  stdfs::create_directories(search + "/.index.staging.3." + pid());
  // Begins like a work folder but has none of the three prefixes, so it is not even collected.
  stdfs::create_directories(search + "/.index.other");
  // Matches a prefix and does not end in our id, so it is collected; the folder check then leaves
  // it alone.
  testing::write_file(search + "/.index.staging.f", "");
  FastTiming fast;
  clear_leftover_index_dirs(search, fast.timing);
  EXPECT_EQ(names_in(search), (std::vector<std::string>{".index.other", ".index.staging.3." + pid(), ".index.staging.f"}));
}

// The first three cases each miss one condition for keeping the index and must end with
// kept_previous false; the last meets them all.
TEST(IndexDirs, StartupKeepsOnlyAFilledIndexWithAStatusFile) {
  FastTiming fast;
  {
    testing::TempDir dir;  // an index without status file
    make_index(dir / "global-search/index", {"a"});
    auto opened = open_live_search_index(dir.path(), fast.timing);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_FALSE(opened->kept_previous);
    // The document made above is gone, which shows that the index was replaced and not just
    // reported as new.
    EXPECT_EQ(opened->document_count, 0u);
    EXPECT_FALSE(opened->meta);
  }
  {
    testing::TempDir dir;  // valid but empty
    make_index(dir / "global-search/index", {});
    ASSERT_TRUE(write_search_status_file(dir.path(), GlobalSearchMeta{}));
    auto opened = open_live_search_index(dir.path(), fast.timing);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->kept_previous);
    // The status file lies outside the index folder and survives the replacement.
    EXPECT_TRUE(opened->meta);
  }
  {
    testing::TempDir dir;  // another schema version
    make_index(dir / "global-search/index", {"a"});
    GlobalSearchMeta meta;
    // The index holds a document and opens, so the version alone decides here.
    meta.schema_version = 2;
    ASSERT_TRUE(write_search_status_file(dir.path(), meta));
    auto opened = open_live_search_index(dir.path(), fast.timing);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->kept_previous);
    EXPECT_EQ(opened->document_count, 0u);
  }
  {
    testing::TempDir dir;  // kept
    make_index(dir / "global-search/index", {"a", "b"});
    ASSERT_TRUE(write_search_status_file(dir.path(), GlobalSearchMeta{}));
    auto opened = open_live_search_index(dir.path(), fast.timing);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->kept_previous);
    EXPECT_EQ(opened->document_count, 2u);
    EXPECT_GT(opened->size_bytes, 0u);
    // Measuring again gives the same figure, as nothing has written to the folder since it was
    // opened.
    EXPECT_EQ(opened->size_bytes, measure_dir_size_bytes(dir / "global-search/index"));
  }
}

TEST(IndexDirs, OtherSchemaIsReplacedByAnEmptyIndex) {
  testing::TempDir dir;
  obrinda::schema::SchemaBuilder builder;
  // One number field is enough to make an index that opens but does not have the search schema.
  builder.add_field(obrinda::schema::new_u64_field_entry("path", {}));
  ASSERT_TRUE(obrinda::index::create_index_with_schema(dir.path(), builder.finish()));
  FastTiming fast;
  // The expected count of 0 would fit this empty index, so the schema is what fails the check.
  EXPECT_EQ(verify_staged_search_index(dir.path(), 0).error().message,
            "Staged search index schema does not match current schema");
  auto opened = open_or_create_search_index(dir.path(), fast.timing);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(has_search_index_schema(*opened->index));
  EXPECT_EQ(count_live_documents(*opened->reader), 0u);
}

TEST(IndexDirs, StagingAndVerification) {
  testing::TempDir dir;
  FastTiming fast;
  // Old content that has to be gone once the staging index is created.
  stdfs::create_directories(dir / "staged/old");
  auto staged = create_staging_search_index(dir / "staged", fast.timing);
  ASSERT_TRUE(staged);
  EXPECT_FALSE(stdfs::exists(dir / "staged/old"));
  EXPECT_EQ(verify_staged_search_index(dir / "staged", 0), 0u);
  EXPECT_EQ(verify_staged_search_index(dir / "staged", 3).error().message,
            "Staged search index document count mismatch: expected 3, got 0");
  // A folder that does not exist fails at opening, although 0 documents are expected.
  EXPECT_FALSE(verify_staged_search_index(dir / "nothing", 0));
}

TEST(IndexDirs, ActivationWithoutLiveFolderMakesNoBackup) {
  testing::TempDir dir;
  FastTiming fast;
  const std::string search = dir / "global-search";
  const std::string staged = unique_search_index_dir(dir.path(), "staging");
  make_index(staged, {"a"});
  ASSERT_TRUE(activate_staged_search_index(staged, search + "/index", fast.timing));
  // The staged folder was renamed, not copied, so its old name is gone as well.
  EXPECT_EQ(names_in(search), std::vector<std::string>{"index"});
  EXPECT_EQ(verify_staged_search_index(search + "/index", 1), 1u);

  // The staged name no longer exists, so the second call stops at its first check, before the live
  // folder is touched.
  EXPECT_EQ(activate_staged_search_index(staged, search + "/index", fast.timing).error().message,
            "Staged search index directory does not exist: " + staged);
}

TEST(IndexDirs, ActivationReplacesLiveAndRestoresItWhenTheSwapFails) {
  testing::TempDir dir;
  FastTiming fast;
  const std::string search = dir / "global-search";
  const std::string live = search + "/index";
  make_index(live, {"old"});

  const std::string staged = unique_search_index_dir(dir.path(), "staging");
  make_index(staged, {"new", "newer"});
  {
    platform::FaultyFileSystem faulty(platform::real_fs());
    // Tied to the staged path, the fault hits the activation renames but lets live go to its
    // backup and come back.
    faulty.fail_path(FsCall::kRename, staged, platform::win32::kAccessDenied);
    platform::ScopedFileSystem scoped(faulty);
    auto failed = activate_staged_search_index(staged, live, fast.timing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Failed to replace search index directory: Failed to activate staged search index from " +
                                          staged + " to " + live + ": " + platform::SysError{5}.to_string());
    EXPECT_EQ(faulty.calls(FsCall::kRename), 1u + 100u + 1u);  // backup, 100 tries, restore
  }
  // One document means that the old index is live again; the staged one holds two.
  EXPECT_EQ(verify_staged_search_index(live, 1), 1u);
  // The staged folder survives the failed swap and sorts first because '.' comes before 'i'.
  EXPECT_EQ(names_in(search), (std::vector<std::string>{stdfs::path(staged).filename().string(), "index"}));

  // With the fault gone, the same staged folder can be activated without being rebuilt.
  ASSERT_TRUE(activate_staged_search_index(staged, live, fast.timing));
  EXPECT_EQ(verify_staged_search_index(live, 2), 2u);
  EXPECT_EQ(names_in(search), std::vector<std::string>{"index"});
}

TEST(IndexDirs, MeasureCountsFilesBelowAndLinkedFilesButNotLinkedFolders) {
  testing::TempDir dir;
  testing::write_file(dir / "m/a", "12345");
  testing::write_file(dir / "m/sub/b", "123");
  testing::write_file(dir / "outside/c", "1234567");
  stdfs::create_symlink(dir / "outside/c", dir / "m/link");
  // Points back at its own parent, so entering linked folders would never end.
  stdfs::create_directory_symlink(dir / "m", dir / "m/loop");
  // 5 bytes of a, 3 of sub/b and 7 of the linked file make 15; the loop adds nothing.
  EXPECT_EQ(measure_dir_size_bytes(dir / "m"), 15u);
  EXPECT_EQ(measure_dir_size_bytes(dir / "absent"), 0u);
}

}  // namespace
}  // namespace nolvo::global_search
