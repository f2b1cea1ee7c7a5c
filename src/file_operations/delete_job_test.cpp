/*
 * Checks the delete job at two levels. Most tests call run_delete_job directly through run_body,
 * which collects the progress messages, and then build the finished record from the outcome. The
 * last tests go through start_delete_job with an event recorder, which also covers the collapsing
 * of paths and the registration of the job. Several compare the dumped JSON text, so the order of
 * the keys is pinned as well as the values.
 */
#include "src/file_operations/delete_job.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "testing/event_recorder.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

using nolvo::testing::TempDir;
using testing::EventRecorder;

// Every progress message a body sent, as JobProgress records of job "t".
std::vector<OrderedJson> drain(ProgressReceiver receiver) {
  // The receiver is a parameter and not a capture, so the coroutine frame owns it for as long as
  // the task runs. An empty batch marks the end of the messages.
  auto all = [](ProgressReceiver r) -> runtime::Task<std::vector<OrderedJson>> {
    std::vector<OrderedJson> out;
    for (;;) {
      std::vector<ProgressMessage> batch = co_await r.receive();
      if (batch.empty()) break;
      for (ProgressMessage& m : batch) out.push_back(JobProgress{"t", std::move(m)});
    }
    co_return out;
  };
  return runtime::runtime().block_on(all(std::move(receiver)));
}

struct BodyRun {
  DeleteJobOutcome outcome;
  std::vector<OrderedJson> progress;
};

// Runs the body to its end before anything is received, so all its messages wait in the channel
// until drain reads them. A true `cancelled` sets the flag before the first path is looked at.
BodyRun run_body(const std::vector<std::string>& paths, bool use_trash, bool cancelled = false) {
  ProgressChannel channel = ProgressChannel::make();
  auto flag = std::make_shared<std::atomic<bool>>(cancelled);
  BodyRun run;
  {
    // Taking the sender into this scope destroys it before drain starts, so no sender is left open
    // while the receiver waits for the end.
    ProgressSender sender = std::move(channel.sender);
    run.outcome = run_delete_job(paths, use_trash, flag, sender);
  }
  run.progress = drain(std::move(channel.receiver));
  return run;
}

TEST(DeleteJob, MissingPathReportsTwiceAndFails) {
  TempDir dir;
  std::string missing = dir / "gone.txt";
  BodyRun run = run_body({missing}, false);
  ASSERT_EQ(run.progress.size(), 2u);
  EXPECT_EQ(run.progress[0].dump(), R"({"jobId":"t","percent":0,"detail":"gone.txt","processedCount":0,"totalCount":1})");
  // The failed item still counts as processed, so the second message shows 1 of 1 and 100 percent.
  EXPECT_EQ(run.progress[1].dump(), R"({"jobId":"t","percent":100,"detail":"gone.txt","processedCount":1,"totalCount":1})");
  OrderedJson record = delete_job_result("j", false, run.outcome);
  OrderedJson expected = {{"jobId", "j"}, {"success", false}, {"cancelled", false}, {"useTrash", false},
                          {"error", "Path does not exist: " + missing}, {"deletedPaths", OrderedJson::array()}};
  EXPECT_EQ(record.dump(), expected.dump());
}

TEST(DeleteJob, DeletesForGoodWithPercentsCappedBeforeTheEnd) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tree/sub");
  nolvo::testing::write_file(dir / "tree/sub/f.txt", "x");
  nolvo::testing::write_file(dir / "a.txt", "a");
  nolvo::testing::write_file(dir / "b.txt", "b");
  std::vector<std::string> paths = {dir / "tree", dir / "a.txt", dir / "b.txt"};
  BodyRun run = run_body(paths, false);
  EXPECT_EQ(run.outcome.deleted_paths, paths);
  EXPECT_EQ(run.outcome.failure_count, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  std::vector<std::pair<int, int>> percent_processed;
  for (const OrderedJson& p : run.progress) percent_processed.emplace_back(p["percent"], p["processedCount"]);
  // With three paths the counts 0, 1, 2 and 3 give 0, 33, 66 and 100. The message after one item
  // and the one before the next share a count, hence the repeated pairs.
  std::vector<std::pair<int, int>> expected = {{0, 0}, {33, 1}, {33, 1}, {66, 2}, {66, 2}, {100, 3}};
  EXPECT_EQ(percent_processed, expected);
  OrderedJson record = delete_job_result("j", false, run.outcome);
  EXPECT_EQ(record["success"], true);
  EXPECT_EQ(record["error"], nullptr);
}

TEST(DeleteJob, ManyFailuresNameTheCountAndTheLastText) {
  TempDir dir;
  nolvo::testing::write_file(dir / "here.txt", "x");
  // The body takes the list in the given order, without the longest-first sort of
  // start_delete_job, so "missing2" is the last failure. The file between the two failures must
  // still be deleted.
  std::vector<std::string> paths = {dir / "missing-long-1", dir / "here.txt", dir / "missing2"};
  BodyRun run = run_body(paths, false);
  OrderedJson record = delete_job_result("j", false, run.outcome);
  EXPECT_EQ(record["error"], "2 paths failed. Last error: Path does not exist: " + (dir / "missing2"));
  EXPECT_EQ(record["deletedPaths"], OrderedJson::array({dir / "here.txt"}));
  EXPECT_EQ(record["success"], false);
}

TEST(DeleteJob, CancelledBeforeTheFirstPathTouchesNothing) {
  TempDir dir;
  nolvo::testing::write_file(dir / "keep.txt", "x");
  BodyRun run = run_body({dir / "keep.txt", dir / "missing"}, false, true);
  ASSERT_EQ(run.progress.size(), 1u);
  // The closing message has no counts, so both count keys are absent here instead of null.
  EXPECT_EQ(run.progress[0].dump(), R"({"jobId":"t","percent":100,"detail":""})");
  EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));
  // useTrash in the record comes from this argument alone; the body above ran with false.
  OrderedJson record = delete_job_result("j", true, run.outcome);
  OrderedJson expected = {{"jobId", "j"}, {"success", false}, {"cancelled", true}, {"useTrash", true},
                          {"error", nullptr}, {"deletedPaths", OrderedJson::array()}};
  EXPECT_EQ(record.dump(), expected.dump());
}

TEST(DeleteJob, DetailOfPathsWithoutAFinalName) {
  BodyRun run = run_body({"/no/such/dir/.."}, false);
  ASSERT_EQ(run.progress.size(), 2u);
  // A path ending in ".." has no final name, so the detail falls back to the whole path.
  EXPECT_EQ(run.progress[0]["detail"], "/no/such/dir/..");
}

TEST(DeleteJob, FailedBodyRecord) {
  OrderedJson record = delete_job_failed("j", true, "blocking job failed: x");
  // success and cancelled keep their false defaults, and the list is empty because no outcome
  // reaches this record.
  EXPECT_EQ(record.dump(),
            R"({"jobId":"j","success":false,"cancelled":false,"useTrash":true,"error":"Delete task failed: blocking job failed: x","deletedPaths":[]})");
}

TEST(DeleteJob, StartRefusesAnEmptyListAndRegistersNothing) {
  EventRecorder recorder;
  auto r = start_delete_job({"", "  "}, false, "empty", recorder.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No paths to delete");
  // Cancelling by the same id finds nothing, which shows that the refusal came before the
  // registration.
  EXPECT_FALSE(cancel_delete_job("empty"));
}

TEST(DeleteJob, StartedJobDeletesTheTopItemOnlyAndEmitsEvents) {
  TempDir dir;
  nolvo::testing::write_file(dir / "folder/inner.txt", "x");
  EventRecorder recorder;
  ASSERT_TRUE(start_delete_job({dir / "folder/inner.txt", dir / "folder"}, false, "started", recorder.sink()));
  // The job runs in the background, so the events and the folder can be checked only once the
  // finished event has arrived.
  ASSERT_TRUE(recorder.wait_for(kDeleteJobFinishedEvent));
  auto events = recorder.snapshot();
  // One item gives two progress events and one finished event. Had the inner file been kept as an
  // item of its own, there would be five.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, kDeleteJobProgressEvent);
  EXPECT_EQ(events[0].second["detail"], "folder");
  EXPECT_EQ(events[2].second["deletedPaths"], OrderedJson::array({dir / "folder"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "folder"));
}

}  // namespace
}  // namespace nolvo::file_operations
