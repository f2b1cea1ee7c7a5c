/*
 * Checks the commands on states built for each test, not on the process-wide one. No scan runs
 * here: a recording starter keeps the job it is given, so a started scan stays marked as running
 * and its phases can be stepped through by hand. Tests that open an index do so in a temporary
 * folder and call init_global_search again to see what is reloaded. The last tests cover the
 * status block alone, under a held handles lock and after a throwing update.
 */
#include "src/global_search/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/json.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::global_search {
namespace {

// Zero waits, and a job runner that calls the job on the spot, so nothing is left for another
// thread to finish.
const Timing kNoWaitTiming{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [](std::function<void()> job) { job(); }};

// Two roots are the fewest that let parallel_scan take effect, and Idle differs from the default
// reason Manual, so a reason that was not copied would show.
GlobalSearchSettings two_roots() {
  GlobalSearchSettings s;
  s.drive_roots = {"C:/", "D:/"};
  s.parallel_scan = true;
  s.scan_reason = ScanReason::Idle;
  return s;
}

// Accepts each job without running it. The starter holds a pointer to this object, so the recorder
// must outlive every use of it.
struct RecordingStarter {
  std::vector<FullScanJob> jobs;
  FullScanStarter starter() {
    return [this](FullScanJob job) -> Result<void> {
      jobs.push_back(std::move(job));
      return {};
    };
  }
};

TEST(GlobalSearchCommands, StatusBeforeInitIsTheInitialRecord) {
  GlobalSearchState state;
  EXPECT_EQ(get_search_status(state), GlobalSearchStatus{});
  EXPECT_EQ(serialize_global_search_status(get_search_status(state)).size(), 23u);
}

TEST(GlobalSearchCommands, CancelWhenIdleOrCommittingChangesNothing) {
  GlobalSearchState state;
  cancel_search_scan(state);
  EXPECT_EQ(get_search_status(state), GlobalSearchStatus{});
  // An idle cancel must leave the flag down as well, which the status comparison above cannot
  // show.
  EXPECT_FALSE(state.cancel_flag()->load());

  RecordingStarter starter;
  ASSERT_TRUE(start_search_scan(state, two_roots(), std::string("/data"), starter.starter()));
  ASSERT_TRUE(enter_commit_phase(state));
  const GlobalSearchStatus committing = get_search_status(state);
  EXPECT_TRUE(committing.is_committing);
  EXPECT_EQ(committing.scan_phase, ScanPhase::kCommitting);
  cancel_search_scan(state);
  // The whole block is compared with the copy taken before the cancel, so a change of phase to
  // canceling would fail here.
  EXPECT_EQ(get_search_status(state), committing);
  EXPECT_FALSE(state.cancel_flag()->load());

  GlobalSearchState scanning;
  ASSERT_TRUE(start_search_scan(scanning, two_roots(), std::string("/data"), starter.starter()));
  cancel_search_scan(scanning);
  EXPECT_EQ(get_search_status(scanning).scan_phase, ScanPhase::kCanceling);
  // The recorder is shared by both states: jobs[0] belongs to the committing scan and jobs[1] to
  // this one. The flag is read through the job, as a walker would read it.
  EXPECT_TRUE(starter.jobs[1].cancel_flag->load());
  // The flag is already up, so the commit is refused and is_committing stays false.
  EXPECT_FALSE(enter_commit_phase(scanning));
  EXPECT_FALSE(get_search_status(scanning).is_committing);
}

TEST(GlobalSearchCommands, StartMarksTheScanAndASecondStartLeavesItAlone) {
  GlobalSearchState state;
  // Leftovers of an earlier scan: the start must clear the error text and the drive errors but
  // keep the last outcome.
  state.update_status([](GlobalSearchStatus& s) {
    s.last_scan_error = "old";
    s.last_scan_outcome = ScanOutcome::kFailed;
    s.drive_scan_errors = {{"E:/", "gone"}};
  });
  // A flag left up by an earlier cancel would stop the new scan at once, so the start has to lower
  // it.
  state.cancel_flag()->store(true);
  RecordingStarter starter;
  ASSERT_TRUE(start_search_scan(state, two_roots(), std::string("/data"), starter.starter()));
  ASSERT_EQ(starter.jobs.size(), 1u);
  const FullScanJob& job = starter.jobs[0];
  EXPECT_EQ(job.live_dir, "/data/global-search/index");
  EXPECT_TRUE(job.staging_dir.starts_with("/data/global-search/.index.staging.")) << job.staging_dir;
  // Compares the pointers, not the values: a job with a flag of its own would never hear a cancel.
  EXPECT_EQ(job.cancel_flag, state.cancel_flag());
  EXPECT_FALSE(job.cancel_flag->load());

  GlobalSearchStatus s = get_search_status(state);
  EXPECT_TRUE(s.is_scan_in_progress);
  EXPECT_TRUE(s.is_parallel_scan);
  EXPECT_EQ(s.scan_phase, ScanPhase::kScanning);
  EXPECT_EQ(s.scan_reason, ScanReason::Idle);
  EXPECT_EQ(s.total_drives_count, 2u);
  EXPECT_TRUE(s.drive_scan_errors.empty());
  EXPECT_EQ(s.last_scan_error, std::nullopt);
  EXPECT_EQ(s.last_scan_outcome, ScanOutcome::kFailed);

  // Gives the running scan some progress. A second start that reset the counters would turn 17
  // back into 0 and fail the comparison below.
  state.update_status([](GlobalSearchStatus& st) { st.scan_indexed_item_count = 17; });
  const GlobalSearchStatus running = get_search_status(state);
  GlobalSearchSettings other;
  other.drive_roots = {"Z:/"};
  ASSERT_TRUE(start_search_scan(state, other, std::string("/data"), starter.starter()));
  // The refused start reports success, so the unchanged job count is what proves that the starter
  // was not called.
  EXPECT_EQ(starter.jobs.size(), 1u);
  EXPECT_EQ(get_search_status(state), running);

  GlobalSearchSettings single = two_roots();
  // With one root left, parallel_scan is still true in the settings but the status must say false.
  single.drive_roots.pop_back();
  GlobalSearchState fresh;
  ASSERT_TRUE(start_search_scan(fresh, single, std::string("/data"), starter.starter()));
  EXPECT_FALSE(get_search_status(fresh).is_parallel_scan);
}

// Covers both ways a start can fail after the marks are set: the folder lookup, before a job is
// built, and the starter itself.
TEST(GlobalSearchCommands, FailedStartUndoesTheMarks) {
  GlobalSearchState state;
  RecordingStarter starter;
  auto no_dir = start_search_scan(state, two_roots(), fail("Failed to resolve"), starter.starter());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message, "Failed to resolve");
  EXPECT_TRUE(starter.jobs.empty());
  GlobalSearchStatus s = get_search_status(state);
  EXPECT_FALSE(s.is_scan_in_progress);
  EXPECT_FALSE(s.is_parallel_scan);
  EXPECT_EQ(s.scan_phase, ScanPhase::kIdle);
  EXPECT_EQ(s.scan_reason, std::nullopt);

  // Uses the same state on purpose. Had the first failure left the running mark, this start would
  // return success early and never reach the starter.
  auto refused = start_search_scan(state, two_roots(), std::string("/d"), [](FullScanJob) -> Result<void> {
    return fail("no pool");
  });
  EXPECT_EQ(refused.error().message, "no pool");
  EXPECT_FALSE(get_search_status(state).is_scan_in_progress);
}

TEST(GlobalSearchCommands, IndexPaths) {
  GlobalSearchState state;
  // Counts calls to both callbacks, so a single zero shows that neither the folder lookup nor the
  // indexer ran for an empty request.
  int calls = 0;
  auto dir = [&] { ++calls; return Result<std::string>("/data"); };
  auto indexer = [&](const IndexPathsSettings& settings, const std::string& app_dir) -> Result<uint64_t> {
    ++calls;
    EXPECT_EQ(app_dir, "/data");
    return settings.paths.size() * 10;
  };
  EXPECT_EQ(index_search_paths(state, IndexPathsSettings{}, dir, indexer), 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(get_search_status(state), GlobalSearchStatus{});

  IndexPathsSettings two{{"/a", "/b"}, 1, {}};
  // Two paths at ten each give 20, which shows that the indexer's own count is passed through.
  EXPECT_EQ(index_search_paths(state, two, dir, indexer), 20u);
  RecordingStarter starter;
  ASSERT_TRUE(start_search_scan(state, two_roots(), std::string("/data"), starter.starter()));
  EXPECT_EQ(index_search_paths(state, two, dir, indexer).error().message, "A full scan is already in progress");
}

TEST(GlobalSearchCommands, InitOpensTheIndexAndReloadsLastScanFacts) {
  testing::TempDir dir;
  GlobalSearchState state;
  // Values start-up must treat differently: the phase and the item count of a scan are reset,
  // while the drive total is left at 4.
  state.update_status([](GlobalSearchStatus& s) {
    s.scan_phase = ScanPhase::kCanceling;
    s.scan_indexed_item_count = 3;
    s.total_drives_count = 4;
  });
  auto first = init_global_search(state, dir.path(), kNoWaitTiming);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->scan_phase, ScanPhase::kIdle);
  EXPECT_EQ(first->scan_indexed_item_count, 0u);
  EXPECT_EQ(first->total_drives_count, 4u);
  EXPECT_FALSE(first->is_index_valid);
  EXPECT_EQ(first->indexed_item_count, 0u);
  EXPECT_EQ(*first, get_search_status(state));
  {
    // A shared lock is enough to read the handles. The block ends it before the next init, which
    // takes the same mutex exclusively and would otherwise wait on this thread.
    std::shared_lock lock(state.handles_mutex());
    EXPECT_TRUE(query_handles(state.handles()));
  }

  // Writes a status file beside an index that is still empty, to separate the facts that come from
  // the file from those that need a kept index.
  GlobalSearchMeta meta;
  meta.last_scan_time = 5;
  meta.last_scan_outcome = ScanOutcome::kCompleted;
  meta.last_scan_error = "e";
  meta.indexed_drive_roots = {"C:/"};
  ASSERT_TRUE(write_search_status_file(dir.path(), meta));
  auto second = init_global_search(state, dir.path(), kNoWaitTiming);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->last_scan_time, 5u);
  EXPECT_EQ(second->last_scan_outcome, ScanOutcome::kCompleted);
  EXPECT_EQ(second->last_scan_error, "e");
  EXPECT_TRUE(second->indexed_drive_roots.empty());  // the empty index was not kept
  EXPECT_FALSE(second->is_index_valid);
}

TEST(GlobalSearchCommands, InitKeepsAFilledIndexWithItsRoots) {
  testing::TempDir dir;
  GlobalSearchState state;
  ASSERT_TRUE(init_global_search(state, dir.path(), kNoWaitTiming));
  {
    // The block closes both the lock and the writer before the index is opened again below.
    std::unique_lock lock(state.handles_mutex());
    auto writer = create_search_index_writer(*state.handles().index);
    ASSERT_TRUE(writer);
    testing::write_file(dir / "files/a", "1");
    testing::write_file(dir / "files/b", "2");
    ASSERT_TRUE(add_entry_document(**writer, *state.handles().fields, dir / "files/a", dir / "files/a"));
    ASSERT_TRUE(add_entry_document(**writer, *state.handles().fields, dir / "files/b", dir / "files/b"));
    ASSERT_TRUE((*writer)->commit());
  }
  GlobalSearchMeta meta;
  // The documents and this file together stand for a finished scan: the index supplies the count
  // of 2, the file supplies the roots.
  meta.indexed_item_count = 2;
  meta.indexed_drive_roots = {"/"};
  ASSERT_TRUE(write_search_status_file(dir.path(), meta));

  auto kept = init_global_search(state, dir.path(), kNoWaitTiming);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->is_index_valid);
  EXPECT_EQ(kept->indexed_item_count, 2u);
  EXPECT_EQ(kept->indexed_drive_roots, std::vector<std::string>{"/"});
  EXPECT_GT(kept->index_size_bytes, 0u);
}

TEST(GlobalSearchCommands, PublishInstallsTheIndexAndWritesTheStatusFile) {
  testing::TempDir dir;
  GlobalSearchState state;
  ASSERT_TRUE(init_global_search(state, dir.path(), kNoWaitTiming));
  {
    std::unique_lock lock(state.handles_mutex());
    // Index and reader are left unset, as only the bookkeeping of publishing is tested here.
    PublishedSearchIndex published;
    published.indexed_drive_roots = std::vector<std::string>{"C:/", "D:/"};
    published.document_count = 3;
    published.size_bytes = 1234;
    publish_search_index(state, dir.path(), std::move(published), true);
    // The first init had installed a reader, so this error shows that publishing replaced it with
    // the empty one.
    EXPECT_FALSE(query_handles(state.handles()));
    EXPECT_EQ(query_handles(state.handles()).error().message, "Search index reader is not initialized");
  }
  GlobalSearchStatus s = get_search_status(state);
  EXPECT_TRUE(s.is_index_valid);
  EXPECT_EQ(s.indexed_item_count, 3u);
  EXPECT_TRUE(s.last_scan_time.has_value());
  auto meta = read_search_status_file(dir.path());
  ASSERT_TRUE(meta);
  // The file must hold what the status block itself would be written as, so a restart reloads the
  // same facts.
  EXPECT_EQ(*meta, meta_from_status(s));
  EXPECT_EQ(meta->indexed_drive_roots, (std::vector<std::string>{"C:/", "D:/"}));
}

// The status poll runs on the event-loop thread: it must answer while a scan holds the handles
// lock through its folder swap or a query holds it for its search.
TEST(GlobalSearchCommands, StatusAnswersWhileTheHandlesLockIsHeld) {
  GlobalSearchState state;
  std::unique_lock swap(state.handles_mutex());
  // Polled from a second thread, since this one holds the lock. A status call that waited for it
  // would not be ready within the ten seconds.
  auto poll = std::async(std::launch::async, [&] {
    cancel_search_scan(state);
    return get_search_status(state);
  });
  ASSERT_EQ(poll.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(poll.get(), GlobalSearchStatus{});
}

TEST(GlobalSearchCommands, ThrowingStatusChangeLeavesTheBlockWhole) {
  GlobalSearchState state;
  // The change is made before the throw, so the comparison below fails if a half-done update
  // reaches the block.
  EXPECT_THROW(state.update_status([](GlobalSearchStatus& s) {
    s.is_scan_in_progress = true;
    throw std::runtime_error("walker failed");
  }),
               std::runtime_error);
  EXPECT_EQ(get_search_status(state), GlobalSearchStatus{});
  // A later update must still go through, which it could not if the throw had left the status
  // mutex locked.
  state.update_status([](GlobalSearchStatus& s) { s.indexed_item_count = 1; });
  EXPECT_EQ(get_search_status(state).indexed_item_count, 1u);
}

}  // namespace
}  // namespace nolvo::global_search
