/*
 * Starts real archive jobs through start_archive_job, waits on the recorder until the finished
 * event arrives, and then checks the recorded events. Because a job emits from its runner while
 * the test thread reads, the event list is inspected with the recorder's mutex held. The remaining
 * tests call finished_record, make_job_id and cancel_archive_job directly and start no job.
 */
#include "src/archive/jobs.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/archive/internal/compress.hpp"
#include "testing/event_recorder.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::archive {
namespace {

using Recorder = testing::EventRecorder;

TEST(ArchiveJobs, CompressJobReportsProgressThenFinishedAndWritesValidZip) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  testing::write_file(dir / "folder/a.txt", "alpha");
  testing::write_file(dir / "folder/b.txt", "beta");
  testing::write_file(dir / "out.zip", "taken");  // the job picks "out (1).zip"

  ArchiveJobRequest request;
  request.source_paths = {dir / "folder"};
  request.destination_zip_path = dir / "out.zip";
  Recorder recorder;
  std::string id = make_job_id();
  ASSERT_TRUE(start_archive_job(request, id, recorder.sink()));
  ASSERT_TRUE(recorder.wait_for(kFinishedEvent));
  // wait_for has already seen the finished event, so this pause leaves time for a stray later
  // event to be recorded. Such an event would become events.back() or sit among the progress
  // events, and the checks below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::lock_guard lock(recorder.mutex);
  // At least one progress event must come before the finished one.
  ASSERT_GE(recorder.events.size(), 2u);
  for (size_t i = 0; i + 1 < recorder.events.size(); ++i) {
    EXPECT_EQ(recorder.events[i].first, kProgressEvent);
    EXPECT_EQ(recorder.events[i].second["jobId"], id);
    EXPECT_EQ(recorder.events[i].second.begin().key(), "jobId");
  }
  const auto& [event, finished] = recorder.events.back();
  EXPECT_EQ(event, kFinishedEvent);
  std::string result = dir / "out (1).zip";
  // Comparing dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(finished.dump(), OrderedJson({{"jobId", id}, {"success", true}, {"cancelled", false},
                                          {"error", nullptr}, {"resultPath", result}})
                                 .dump());
  // The single quotes are needed because the result path holds a space and parentheses, which the
  // shell would otherwise interpret.
  EXPECT_EQ(std::system(("unzip -tq '" + result + "' >/dev/null").c_str()), 0);
  EXPECT_FALSE(archive_job_registered(id));
  EXPECT_FALSE(cancel_archive_job(id));
}

TEST(ArchiveJobs, ExtractKindsReachTheExtraction) {
  for (ArchiveJobKind kind : {ArchiveJobKind::ExtractHere, ArchiveJobKind::ExtractToNamedFolder}) {
    ArchiveJobRequest request;
    request.kind = kind;
    request.archive_path = "/nowhere/a.zip";
    Recorder recorder;
    // Both passes use the id "x"; registering replaces an entry still held under the same id, so
    // the second start cannot clash with the first.
    ASSERT_TRUE(start_archive_job(request, "x", recorder.sink()));
    ASSERT_TRUE(recorder.wait_for(kFinishedEvent));
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.events.size(), 1u);
    std::string error = recorder.events[0].second["error"];
    // A prefix test, since the rest of the message is the I/O error's own text.
    EXPECT_EQ(error.rfind("Failed to open zip file: ", 0), 0u) << error;
    EXPECT_FALSE(recorder.events[0].second.contains("resultPath"));
  }
}

// An error always appears in the record, as null on success and on cancellation, while resultPath
// appears only when there is a path. The last case pairs a successful outcome with a task failure:
// the failure wins, giving success false and the text "Archive task failed: boom".
TEST(ArchiveJobs, FinishedRecordByOutcome) {
  using R = Result<std::optional<std::string>>;
  struct Case {
    R outcome;
    std::optional<std::string> task_failure;
    const char* expected;
  } cases[] = {
      {R(std::optional<std::string>("/a/b.zip")), std::nullopt,
       R"({"jobId":"j","success":true,"cancelled":false,"error":null,"resultPath":"/a/b.zip"})"},
      {R(std::nullopt), std::nullopt, R"({"jobId":"j","success":true,"cancelled":false,"error":null})"},
      {std::unexpected(job_cancelled()), std::nullopt, R"({"jobId":"j","success":false,"cancelled":true,"error":null})"},
      {fail(std::string(kWrongPassword)), std::nullopt,
       R"({"jobId":"j","success":false,"cancelled":false,"error":"__ARCHIVE_WRONG_PASSWORD__"})"},
      {R(std::nullopt), "boom",
       R"({"jobId":"j","success":false,"cancelled":false,"error":"Archive task failed: boom"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(finished_record("j", c.outcome, c.task_failure).dump(), c.expected);
}

TEST(ArchiveJobs, CancelUnknownIdAndDistinctIds) {
  EXPECT_FALSE(cancel_archive_job("never-registered"));
  std::string a = make_job_id(), b = make_job_id();
  // The counter in the id keeps the two apart even when both are made within the same millisecond.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("archive-", 0), 0u);
}

}  // namespace
}  // namespace nolvo::archive
