/*
 * Builds the three worker pools from one set of options, so they differ in name alone. Keeping
 * them apart means that jobs stuck on a network folder cannot use up the threads for local ones.
 */
#include "src/dir_size/internal/pool.hpp"

#include <chrono>
#include <string>

#include "base/no_destructor.hpp"

namespace nolvo::dir_size {
namespace {

constexpr size_t kDirSizePoolThreads = 2;

runtime::BlockingPoolOptions dir_size_pool_options(std::string name) {
  // The threads stay once started, as a fixed pool's do.
  return {.max_threads = kDirSizePoolThreads,
          .idle_timeout = std::chrono::hours(24 * 365),
          .thread_name = std::move(name),
          .numbered_threads = true};
}

}  // namespace

runtime::BlockingPool& dir_size_pool() {
  // Initialised once even when several threads make the first call.
  static NoDestructor<runtime::BlockingPool> pool(dir_size_pool_options("dir-size"));
  return pool.get();
}

runtime::BlockingPool& dir_size_full_pool() {
  static NoDestructor<runtime::BlockingPool> pool(dir_size_pool_options("dir-size-full"));
  return pool.get();
}

runtime::BlockingPool& dir_size_network_pool() {
  static NoDestructor<runtime::BlockingPool> pool(dir_size_pool_options("dir-size-network"));
  return pool.get();
}

}  // namespace nolvo::dir_size
