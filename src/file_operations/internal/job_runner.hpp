#pragma once
// Running a background job: the start sequence, the runner task and the progress forwarder.
//
// Starting registers a fresh cancel flag under the job id, spawns the forwarder and then the
// runner, and returns. The runner runs the body on the blocking pool, waits for the forwarder to
// emit every progress message, emits the finished event and only then removes the job, so every
// progress event of a job comes before its finished event and nothing of it comes after.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "runtime/asio.hpp"
#include "src/file_operations/internal/job_channel.hpp"
#include "src/file_operations/job_registry.hpp"

namespace nolvo::file_operations {

// Emits one event to every window. A failing emission is ignored.
using JobEventSink = std::function<void(std::string_view event, const OrderedJson& payload)>;

struct JobKind {
  std::string_view progress_event;
  std::string_view finished_event;
  JobRegistry* registry;
};

// The kind-specific part of one job.
struct JobWork {
  // The blocking body: does the work, checking the flag and sending progress, and answers the
  // finished record. The channel closes when the body lets the sender go.
  std::move_only_function<OrderedJson(const CancelFlag& cancel, ProgressSender progress)> body;
  // The finished record of a body that did not complete; `failure` is the runtime's text.
  std::move_only_function<OrderedJson(std::string_view failure)> failed;
};

// Registers a new cancel flag under `job_id` (replacing an entry of the same id) and spawns the
// job's tasks on the async runtime. Returns at once; the flag is returned for tests.
CancelFlag start_job(const JobKind& kind, std::string job_id, JobWork work, JobEventSink sink);

}  // namespace nolvo::file_operations
