// Memory that a finished job leaves behind: many jobs in one process must leave it flat.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/file_operations/copy_move_job.hpp"
#include "src/file_operations/delete_job.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

// Resident set size of this process.
uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Counts finished events without keeping them.
class FinishedCounter {
 public:
  JobEventSink sink() {
    return [this](std::string_view event, const OrderedJson&) {
      if (event != kDeleteJobFinishedEvent && event != kCopyMoveJobFinishedEvent) return;
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }

  bool wait_for(uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;  // guards count_
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

bool no_job_registered(uint64_t first, uint64_t end) {
  for (uint64_t id = first; id < end; ++id) {
    std::string name = "job-" + std::to_string(id);
    if (copy_move_job_registry().contains(name) || delete_job_registry().contains(name)) return false;
  }
  return true;
}

// Jobs copy a file into a folder and delete the copy, one kind after the other, up to
// `in_flight` at once, as a user queueing many operations would.
class JobLoad {
 public:
  JobLoad() {
    nolvo::testing::write_file(dir_ / "source/a.txt", "some content");
    std::filesystem::create_directories(dir_ / "target");
  }

  void run(uint64_t count, uint64_t in_flight) {
    const uint64_t first = next_;
    for (uint64_t i = 0; i < count; ++i) {
      if (i >= in_flight) {
        ASSERT_TRUE(counter_.wait_for(first + i - in_flight + 1));
      }
      uint64_t id = next_++;
      std::string job_id = "job-" + std::to_string(id);
      if (id % 2 == 0) {
        CopyMoveJobInputs inputs{"copy", {dir_ / "source/a.txt"}, dir_ / "target", "replace", std::nullopt};
        ASSERT_TRUE(start_copy_move_job(std::move(inputs), job_id, counter_.sink()));
      } else {
        ASSERT_TRUE(start_delete_job({dir_ / "target/a.txt"}, false, job_id, counter_.sink()));
      }
    }
    ASSERT_TRUE(counter_.wait_for(next_));
    // A job leaves its registry right after its finished event.
    for (int i = 0; i < 500 && !no_job_registered(first, next_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(no_job_registered(first, next_));
  }

 private:
  nolvo::testing::TempDir dir_;
  FinishedCounter counter_;
  uint64_t next_ = 0;
};

// What stays is mostly the blocking pool's threads (up to 512 of them, idle for a while), not
// jobs; kept, the memory that a burst of 20,000 jobs freed would alone add about 90 MiB.
constexpr uint64_t kBurstBound = 72u << 20;
constexpr uint64_t kAfterBound = 48u << 20;

// The resident size once it fell below `bound`, or after two seconds: freed memory is handed
// back shortly after the last job ended.
uint64_t settled_resident_bytes(uint64_t bound) {
  uint64_t now = resident_bytes();
  for (int i = 0; i < 200 && now >= bound; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = resident_bytes();
  }
  return now;
}

TEST(FinishedJobs, LeaveMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers keep freed memory in quarantine and shadow it";
#endif
  constexpr uint64_t kJobs = 20000;
  JobLoad load;
  ASSERT_NO_FATAL_FAILURE(load.run(200, 8));
  const uint64_t base = resident_bytes();

  // All at once, as a script or a big selection would start them: they are all alive together,
  // and what they freed must not stay with the process once the last one ended.
  ASSERT_NO_FATAL_FAILURE(load.run(kJobs, kJobs));
  const uint64_t burst = settled_resident_bytes(base + kBurstBound);
  // Then at most a thousand at a time: whatever a finished job keeps would add up here.
  ASSERT_NO_FATAL_FAILURE(load.run(kJobs, 1000));
  const uint64_t after = settled_resident_bytes(base + kAfterBound);
  std::printf("resident: %llu KiB at start, %llu KiB after %llu jobs at once, %llu KiB after %llu more\n",
              static_cast<unsigned long long>(base >> 10), static_cast<unsigned long long>(burst >> 10),
              static_cast<unsigned long long>(kJobs), static_cast<unsigned long long>(after >> 10),
              static_cast<unsigned long long>(kJobs));
  EXPECT_LT(burst, base + kBurstBound);
  EXPECT_LT(after, base + kAfterBound);
}

}  // namespace
}  // namespace nolvo::file_operations
