/*
 * Drives the copy/move job on temporary folders, both by calling its blocking body directly and by
 * starting a real job, and compares the JSON a listener would receive. A helper runs the body,
 * then drains the progress channel into a list, so the order and the exact text of the messages
 * can be checked. Later tests swap the file system or single kernel calls to force a move across
 * devices, a retry, a refused kernel copy or a cancellation at a chosen chunk. Their hooks are
 * plain functions, so what steers them is kept in globals that each test sets before its run.
 */
#include "src/file_operations/copy_move_job.hpp"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/faulty_fs.hpp"
#include "platform/file_copy.hpp"
#include "platform/fs.hpp"
#include "runtime/runtime.hpp"
#include "testing/event_recorder.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

using nolvo::testing::TempDir;
using testing::EventRecorder;

struct CopyMoveRun {
  FileOperationResult outcome;
  std::vector<OrderedJson> progress;
};

// Runs the body to its end first and only then reads the channel, so the messages wait there
// meanwhile. The sender is moved into the body and gone when that returns; this closes the channel
// and lets the loop below end.
CopyMoveRun run_copy_move_body(const CopyMoveJobInputs& inputs, CancelFlag flag) {
  ProgressChannel channel = ProgressChannel::make();
  CopyMoveRun run;
  run.outcome = run_copy_move_job(inputs, flag, std::move(channel.sender));
  // The receiver is passed by value so that the coroutine itself owns it while it is suspended.
  auto all = [](ProgressReceiver r) -> runtime::Task<std::vector<OrderedJson>> {
    std::vector<OrderedJson> out;
    for (;;) {
      std::vector<ProgressMessage> batch = co_await r.receive();
      // An empty batch marks the closed channel, not a pause between messages.
      if (batch.empty()) break;
      for (ProgressMessage& m : batch) out.push_back(JobProgress{"t", std::move(m)});
    }
    co_return out;
  };
  run.progress = runtime::runtime().block_on(all(std::move(channel.receiver)));
  return run;
}

// Passing true gives a job that was cancelled before its body began.
CopyMoveRun run_copy_move_body(const CopyMoveJobInputs& inputs, bool cancelled = false) {
  return run_copy_move_body(inputs, std::make_shared<std::atomic<bool>>(cancelled));
}

// Takes `cancelled` from the outcome as the job's own body does, so the finished payload can be
// compared without starting a job.
OrderedJson record(std::string id, const FileOperationResult& outcome) {
  return CopyMoveJobResult{std::move(id), outcome.cancelled, outcome};
}

// A single source owns the whole range of 0 to 100. The three reports are its start (0 of 1), its
// finished entry, with the entry's name after the source's, and its end (1 of 1).
TEST(CopyMoveJob, CopyOfOneFileReportsThreeTimes) {
  TempDir dir;
  nolvo::testing::write_file(dir / "a.txt", "alpha");
  std::filesystem::create_directory(dir / "out");
  CopyMoveRun run = run_copy_move_body({"copy", {dir / "a.txt"}, dir / "out", std::nullopt, std::nullopt});
  ASSERT_EQ(run.progress.size(), 3u);
  EXPECT_EQ(run.progress[0].dump(), R"({"jobId":"t","percent":0,"detail":"a.txt","processedCount":0,"totalCount":1})");
  EXPECT_EQ(run.progress[1].dump(),
            R"({"jobId":"t","percent":100,"detail":"a.txt · a.txt","processedCount":1,"totalCount":1})");
  EXPECT_EQ(run.progress[2].dump(), R"({"jobId":"t","percent":100,"detail":"a.txt","processedCount":1,"totalCount":1})");
  EXPECT_EQ(record("j", run.outcome).dump(),
            R"({"jobId":"j","cancelled":false,"success":true,"error":null,"copiedCount":1,"failedCount":0,"skippedCount":0,"movedPaths":[]})");
  EXPECT_EQ(nolvo::testing::read_file(dir / "out/a.txt"), "alpha");
}

TEST(CopyMoveJob, MoveReportsMovedPaths) {
  TempDir dir;
  nolvo::testing::write_file(dir / "a.txt", "alpha");
  std::filesystem::create_directory(dir / "out");
  // The per-path list is present though empty, so "replace" would not be used; with nothing in the
  // way, neither matters here.
  CopyMoveRun run = run_copy_move_body({"move", {dir / "a.txt"}, dir / "out", "replace", std::vector<PathResolution>{}});
  OrderedJson r = record("j", run.outcome);
  EXPECT_EQ(r["movedPaths"], OrderedJson::array({{{"from", dir / "a.txt"}, {"to", dir / "out/a.txt"}}}));
  EXPECT_EQ(r["copiedCount"], 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
}

TEST(CopyMoveJob, OtherKindsTouchNothingAndSendNothing) {
  TempDir dir;
  nolvo::testing::write_file(dir / "a.txt", "alpha");
  std::filesystem::create_directory(dir / "out");
  // The kind is compared exactly, so another case or an empty text is refused just like an unknown
  // word.
  for (const char* kind : {"Move", "COPY", "", "delete"}) {
    CopyMoveRun run = run_copy_move_body({kind, {dir / "a.txt"}, dir / "out", std::nullopt, std::nullopt});
    EXPECT_TRUE(run.progress.empty()) << kind;
    EXPECT_EQ(record("j", run.outcome).dump(),
              R"({"jobId":"j","cancelled":false,"success":false,"error":"Invalid operation kind","copiedCount":null,"failedCount":null,"skippedCount":null,"movedPaths":[]})")
        << kind;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out/a.txt"));
}

TEST(CopyMoveJob, CancelledBeforeTheFirstSource) {
  TempDir dir;
  nolvo::testing::write_file(dir / "a.txt", "alpha");
  std::filesystem::create_directory(dir / "out");
  CopyMoveRun run = run_copy_move_body({"copy", {dir / "a.txt"}, dir / "out", std::nullopt, std::nullopt}, true);
  // The counts are 0 and not null, because the destination had been accepted when the flag was
  // noticed.
  EXPECT_EQ(record("j", run.outcome).dump(),
            R"({"jobId":"j","cancelled":true,"success":false,"error":null,"copiedCount":0,"failedCount":0,"skippedCount":0,"movedPaths":[]})");
  EXPECT_FALSE(std::filesystem::exists(dir / "out/a.txt"));
  // A refused destination is not a cancellation, even with the flag set.
  CopyMoveRun refused = run_copy_move_body({"move", {dir / "a.txt"}, dir / "none", std::nullopt, std::nullopt}, true);
  // Both values together tell a refusal from a cancellation: not cancelled, and null counts.
  EXPECT_EQ(record("j", refused.outcome)["cancelled"], false);
  EXPECT_EQ(record("j", refused.outcome)["copiedCount"], nullptr);
}

TEST(CopyMoveJob, FailedBodyRecord) {
  EXPECT_EQ(OrderedJson(copy_move_job_failed("j", "blocking job failed: x")).dump(),
            R"({"jobId":"j","cancelled":false,"success":false,"error":"Copy/move task failed: blocking job failed: x","copiedCount":null,"failedCount":null,"skippedCount":null,"movedPaths":[]})");
}

TEST(CopyMoveJob, StartRefusesNoSourcesEvenWithABadKind) {
  EventRecorder recorder;
  // The source list is checked before anything else, so the bad kind "Move" is never looked at.
  // The failed cancel below shows that no job was registered under "none".
  auto r = start_copy_move_job({"Move", {}, "/tmp", std::nullopt, std::nullopt}, "none", recorder.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No source paths");
  EXPECT_FALSE(cancel_copy_move_job("none"));
}

TEST(CopyMoveJob, StartedJobEmitsProgressThenFinished) {
  TempDir dir;
  nolvo::testing::write_file(dir / "a.txt", "alpha");
  EventRecorder recorder;
  // Starting succeeds although the destination does not exist: only the source list is checked
  // there, and the refusal arrives later in the finished event.
  ASSERT_TRUE(start_copy_move_job({"copy", {dir / "a.txt"}, dir / "missing", std::nullopt, std::nullopt}, "s",
                                  recorder.sink()));
  ASSERT_TRUE(recorder.wait_for(kCopyMoveJobFinishedEvent));
  auto events = recorder.snapshot();
  ASSERT_EQ(events.size(), 1u);  // refused before any source: no progress
  EXPECT_EQ(events[0].second["error"], "Destination path does not exist: " + (dir / "missing"));
  EXPECT_EQ(events[0].second["copiedCount"], nullptr);
}

// Makes a new file in the moved folder while the move runs (between the attempts of a copy).
std::string g_folder_to_grow;
void add_file_between_attempts(std::chrono::milliseconds) {
  nolvo::testing::write_file(g_folder_to_grow + "/late", "late");
}

// A move job across devices takes what it copied; a file made in the folder meanwhile stays with
// the folder at the source, and the job does not report the folder as moved.
TEST(CopyMoveJob, MoveAcrossDevicesLeavesWhatCameMeanwhile) {
  TempDir dir;
  nolvo::testing::write_file(dir / "F/a", "a");
  nolvo::testing::write_file(dir / "F/b", "b");
  std::filesystem::create_directory(dir / "out");
  platform::FaultyFileSystem faulty(platform::real_fs());
  // The failed rename of the folder forces the move to copy and then remove.
  faulty.fail_path(platform::FsCall::kRename, dir / "F", platform::win32::kNotSameDevice);
  // The first file copy fails once with a sharing violation. The wait before its next attempt
  // calls the hook, which is the moment "late" appears in the folder.
  faulty.fail_call(platform::FsCall::kCopyFile, 1, platform::win32::kSharingViolation);
  platform::ScopedFileSystem scope(faulty);
  g_folder_to_grow = dir / "F";
  ScopedRetrySleep sleep(add_file_between_attempts);
  CopyMoveRun run = run_copy_move_body({"move", {dir / "F"}, dir / "out", std::nullopt, std::nullopt});
  EXPECT_FALSE(run.outcome.success);
  EXPECT_EQ(run.outcome.error, kept_in_source_text(dir / "F"));
  // One failure stands for the whole top-level folder, although both of its original files were
  // moved; the folder itself still exists because of "late".
  EXPECT_EQ(run.outcome.failed_count, 1u);
  EXPECT_TRUE(run.outcome.moved_paths.empty());
  EXPECT_EQ(nolvo::testing::read_file(dir / "out/F/a"), "a");
  EXPECT_EQ(nolvo::testing::read_file(dir / "out/F/b"), "b");
  EXPECT_FALSE(std::filesystem::exists(dir / "F/a"));
  EXPECT_FALSE(std::filesystem::exists(dir / "F/b"));
  EXPECT_EQ(nolvo::testing::read_file(dir / "F/late"), "late");
}

// Kernel copies for the large-file job tests: refused after `g_range_passed` calls (the copy goes
// on with reads and writes), and the job's flag set once `g_cancel_after` calls were made.
int g_range_calls = 0;
int g_range_passed = 0;
int g_cancel_after = 0;  // 0: never
// Set only for the run that cancels; counted_range touches it only when g_cancel_after is not 0.
CancelFlag g_job_flag;
int64_t counted_range(int in, int64_t* in_offset, int out, int64_t* out_offset, size_t length) {
  // Counted before the comparisons, so calls are numbered from 1. With g_range_passed = 1 the
  // first call reaches the kernel and the second is refused.
  ++g_range_calls;
  // The flag is set before this call copies its chunk, so that chunk is still written and the stop
  // comes at the next check.
  if (g_cancel_after != 0 && g_range_calls == g_cancel_after) g_job_flag->store(true);
  if (g_range_calls > g_range_passed) {
    errno = EXDEV;
    return -1;
  }
  return platform::system_copy_calls().copy_range(in, in_offset, out, out_offset, length);
}

TEST(CopyMoveJob, LargeFileCopiedWholeOrCancelledWithoutAPartialFile) {
  TempDir dir;
  // Two full chunks and a third of a single byte, so a copy that drops the tail shows.
  std::string content(2 * platform::kCopyChunk + 1, 'x');
  // Marks the start of each 4096-byte block with the low byte of its number, for instance 2 at
  // offset 8192, so blocks swapped within a chunk show.
  for (size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
  nolvo::testing::write_file(dir / "big.bin", content);
  std::filesystem::create_directory(dir / "out");
  platform::CopyCalls calls = platform::system_copy_calls();
  calls.copy_range = counted_range;
  calls.clone = [](int, int) {  // where blocks can be shared, a clone would be the whole copy
    errno = EOPNOTSUPP;
    return -1;
  };
  auto fs = platform::posix_fs_with_copy_calls(calls);
  platform::ScopedFileSystem scope(*fs);
  const CopyMoveJobInputs inputs{"copy", {dir / "big.bin"}, dir / "out", std::nullopt, std::nullopt};

  // One chunk by copy_file_range, the rest by reads and writes.
  g_range_calls = 0, g_range_passed = 1, g_cancel_after = 0;
  CopyMoveRun whole = run_copy_move_body(inputs);
  // The second call is the refused one; no third follows, so the copy did not go back to the
  // kernel call for the rest.
  EXPECT_EQ(g_range_calls, 2);
  EXPECT_EQ(record("j", whole.outcome)["copiedCount"], 1);
  ASSERT_FALSE(whole.progress.empty());
  EXPECT_EQ(whole.progress.back()["percent"], 100);
  EXPECT_TRUE(nolvo::testing::read_file(dir / "out/big.bin") == content);

  // Cancelled while the second chunk is copied: stopped before the third, nothing left behind.
  std::filesystem::remove(dir / "out/big.bin");
  // With 100 calls allowed none is refused here, and the flag is set during the second.
  g_range_calls = 0, g_range_passed = 100, g_cancel_after = 2;
  g_job_flag = std::make_shared<std::atomic<bool>>(false);
  CopyMoveRun cancelled = run_copy_move_body(inputs, g_job_flag);
  g_job_flag.reset();
  EXPECT_EQ(g_range_calls, 2);
  EXPECT_EQ(record("j", cancelled.outcome).dump(),
            R"({"jobId":"j","cancelled":true,"success":false,"error":null,"copiedCount":0,"failedCount":0,"skippedCount":0,"movedPaths":[]})");
  EXPECT_FALSE(nolvo::testing::entry_exists(dir / "out/big.bin"));
}

}  // namespace
}  // namespace nolvo::file_operations
