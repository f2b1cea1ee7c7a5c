#pragma once
// Executor: runs one job per argument, either one after another on the calling thread or as
// tasks on a pool of named threads, and gathers the results in argument order.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/core/thread_pool.hpp"

namespace obrinda::collector {

inline constexpr std::string_view kMappedExecutionFailed = "One of the mapped execution failed.";

class Executor {
 public:
  // Jobs run on the calling thread.
  static Executor single_thread() { return Executor(nullptr); }
  // A pool of `threads` threads named prefix + index; a pool the system cannot start is
  // SystemError.
  static core::EngineResult<Executor> thread_pool(std::size_t threads, std::string prefix);

  bool is_single_thread() const { return pool_ == nullptr; }

  // `job(arg)` returns EngineResult<R>. Gives the values in argument order or the first error:
  // on one thread the remaining arguments are then not run; on a pool the first error to
  // arrive wins, and a task that ends without a result (it threw) makes the map fail with
  // InternalError "One of the mapped execution failed.".
  template <class R, class Arg, class Job>
  core::EngineResult<std::vector<R>> map(const Job& job, std::vector<Arg> args) const;

 private:
  explicit Executor(std::shared_ptr<core::ThreadPool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<core::ThreadPool> pool_;
};

template <class R, class Arg, class Job>
core::EngineResult<std::vector<R>> Executor::map(const Job& job, std::vector<Arg> args) const {
  std::vector<R> values;
  values.reserve(args.size());
  if (pool_ == nullptr) {
    for (auto& arg : args) {
      core::EngineResult<R> result = job(std::move(arg));
      if (!result) return std::unexpected(std::move(result.error()));
      values.push_back(std::move(*result));
    }
    return values;
  }
  // The arrival queue stands for a channel: results in the order tasks finished.
  std::mutex mutex;
  std::vector<std::pair<std::size_t, core::EngineResult<R>>> arrived;
  arrived.reserve(args.size());
  pool_->scope([&](core::Scope& scope) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      scope.spawn([&, i] {
        try {
          core::EngineResult<R> result = job(std::move(args[i]));
          std::lock_guard lock(mutex);
          arrived.emplace_back(i, std::move(result));
        } catch (...) {
          core::log(core::LogLevel::kError, "obrinda::core::executor",
                    "A mapped task failed without a result");  // its slot stays empty
        }
      });
    }
  });
  std::vector<std::optional<R>> slots(args.size());
  for (auto& [index, result] : arrived) {
    if (!result) return std::unexpected(std::move(result.error()));
    slots[index].emplace(std::move(*result));
  }
  for (auto& slot : slots) {
    if (!slot) return std::unexpected(core::IndexEngineError::internal_error(std::string(kMappedExecutionFailed)));
    values.push_back(std::move(*slot));
  }
  return values;
}

}  // namespace obrinda::collector
