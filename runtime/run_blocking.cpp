/*
 * Chooses the pool for a blocking job from the runtime current on the calling thread, or from
 * runtime() when there is none, and words the errors that call_job and job_outcome return.
 */
#include "runtime/run_blocking.hpp"

#include <fmt/core.h>

#include "runtime/runtime.hpp"

namespace nolvo::runtime::detail {

BlockingPool& current_blocking_pool() {
  Runtime* current = Runtime::current();
  return (current != nullptr ? *current : runtime()).blocking_pool();
}

BlockingPool& current_file_read_pool() {
  Runtime* current = Runtime::current();
  return (current != nullptr ? *current : runtime()).file_read_pool();
}

BlockingPool& current_compute_pool() {
  Runtime* current = Runtime::current();
  return (current != nullptr ? *current : runtime()).compute_pool();
}

// An exception saying "boom" gives "blocking job failed: boom".
std::string job_failed_text(std::string_view what) {
  return fmt::format("blocking job failed: {}", what);
}

std::string job_cancelled_text() {
  return "blocking job cancelled: the runtime is shutting down";
}

}  // namespace nolvo::runtime::detail
