#pragma once
// A registry of running jobs of one kind: job id -> the job's cancel flag. The start command
// registers a job, the cancel command sets its flag, the job's runner removes it at the end.

#include <map>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "src/file_operations/internal/transfer.hpp"

namespace nolvo::file_operations {

class JobRegistry {
 public:
  JobRegistry() = default;
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // Registers `flag` under `job_id`, replacing an entry of the same id (whose job keeps running
  // with its own flag, out of reach of the cancel command).
  void insert(const std::string& job_id, CancelFlag flag);

  // Sets the flag registered under `job_id`; false when none is registered. The entry stays.
  bool cancel(std::string_view job_id);

  // Removes `job_id` only while it still holds `flag`: a job that finishes after its id was
  // reused leaves the newer job's entry alone.
  void remove(std::string_view job_id, const CancelFlag& flag);

  bool contains(std::string_view job_id) const;

 private:
  mutable Mutex mutex_;  // guards flags_; held for one insert, lookup or removal
  std::map<std::string, CancelFlag, std::less<>> flags_ NOLVO_GUARDED_BY(mutex_);
};

// The process-wide registries of the two job kinds, built on first use and never destroyed
// (detached runners may outlive main).
JobRegistry& copy_move_job_registry();
JobRegistry& delete_job_registry();

}  // namespace nolvo::file_operations
