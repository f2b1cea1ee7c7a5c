// Memory that a finished job leaves behind: many jobs in one process must leave it flat.

#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "src/file_operations/copy_move_job.hpp"
#include "src/file_operations/delete_job.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

// Resident set size of this process, after handing freed heap pages back to the system.
uint64_t resident_bytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Counts finished events without keeping them.
class FinishedCounter {
 public:
  JobEventSink sink(std::string_view finished_event) {
    return [this, finished_event](std::string_view event, const OrderedJson&) {
      if (event != finished_event) return;
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }

  bool wait_for(uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;  // guards count_
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

// Runs `count` jobs, at most `kInFlight` at a time, with ids from `*next_id` on.
template <class Start>
void run_jobs(uint64_t count, uint64_t& next_id, FinishedCounter& counter, uint64_t& finished, Start start) {
  constexpr uint64_t kInFlight = 8;
  for (uint64_t i = 0; i < count; ++i) {
    if (i >= kInFlight) {
      ASSERT_TRUE(counter.wait_for(finished + i - kInFlight + 1));
    }
    ASSERT_TRUE(start("job-" + std::to_string(next_id++)));
  }
  ASSERT_TRUE(counter.wait_for(finished + count));
  finished += count;
}

TEST(FinishedJobs, LeaveMemoryFlat) {
  nolvo::testing::TempDir dir;
  const std::string missing = dir / "missing";
  FinishedCounter deletes;
  FinishedCounter transfers;
  JobEventSink delete_sink = deletes.sink(kDeleteJobFinishedEvent);
  JobEventSink transfer_sink = transfers.sink(kCopyMoveJobFinishedEvent);
  uint64_t next_id = 0;
  uint64_t deleted = 0;
  uint64_t transferred = 0;
  auto start_delete = [&](std::string id) {
    return start_delete_job({missing}, false, std::move(id), delete_sink).has_value();
  };
  auto start_copy = [&](std::string id) {
    CopyMoveJobInputs inputs{"copy", {missing}, dir.path(), std::nullopt, std::nullopt};
    return start_copy_move_job(std::move(inputs), std::move(id), transfer_sink).has_value();
  };
  constexpr uint64_t kWarmUp = 2000;
  constexpr uint64_t kJobs = 10000;  // of each kind
  run_jobs(kWarmUp, next_id, deletes, deleted, start_delete);
  run_jobs(kWarmUp, next_id, transfers, transferred, start_copy);
  uint64_t before = resident_bytes();
  run_jobs(kJobs, next_id, deletes, deleted, start_delete);
  run_jobs(kJobs, next_id, transfers, transferred, start_copy);
  uint64_t after = resident_bytes();
  std::printf("resident before %llu KiB, after %llu KiB over %llu finished jobs\n",
              static_cast<unsigned long long>(before >> 10), static_cast<unsigned long long>(after >> 10),
              static_cast<unsigned long long>(2 * kJobs));
  // A few hundred bytes kept per job would already show as several MiB.
  EXPECT_LT(after > before ? after - before : 0, 2u << 20);
}

}  // namespace
}  // namespace nolvo::file_operations
