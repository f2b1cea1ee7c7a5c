#pragma once
// Bodies whose work blocks: the job runs on the runtime's blocking pool and its Result answers.

#include "runtime/run_blocking.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {

// Runs `job` (returning a Result) on the blocking pool and answers its outcome; a failure of
// the pool job itself is put after `pool_failure`.
template <class Job>
runtime::Task<host::IpcReply> answer_blocking(Job job, std::string pool_failure = {}) {
  auto outcome = co_await runtime::run_blocking(std::move(job));
  if (!outcome) co_return host::IpcReply(fail(pool_failure + outcome.error().message));
  co_return to_reply(std::move(*outcome));
}

}  // namespace nolvo::ipc
