/*
 * Starts a pool with numbered thread names and wraps it in an Executor, passing a failed start on
 * as an error.
 */
#include "obrinda/collector/executor.hpp"

namespace obrinda::collector {

core::EngineResult<Executor> Executor::thread_pool(std::size_t threads, std::string prefix) {
  core::ThreadPoolOptions options;
  options.threads = threads;
  options.thread_name = core::numbered_thread_names(std::move(prefix));
  auto pool = core::ThreadPool::create(std::move(options));
  if (!pool) return std::unexpected(core::IndexEngineError::system_error(pool.error().message));
  // Copies of the Executor share this one pool.
  return Executor(std::shared_ptr<core::ThreadPool>(std::move(*pool)));
}

}  // namespace obrinda::collector
