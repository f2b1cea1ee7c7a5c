#pragma once
// What a job's blocking body reports while it works, and the record of the progress events.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace nolvo::file_operations {

// One progress report of a job's body.
struct ProgressMessage {
  uint32_t percent = 0;  // 0..100, the whole job
  std::string detail;    // the current item, may be empty
  std::optional<uint64_t> processed_count;
  std::optional<uint64_t> total_count;
};

// The payload of "copy-move-job-progress" and "delete-job-progress".
struct JobProgress {
  std::string job_id;
  ProgressMessage message;
};

// jobId, percent, detail, then processedCount and totalCount only when the message has them.
void to_json(OrderedJson& j, const JobProgress& p);

}  // namespace nolvo::file_operations
