/*
 * Keeps job ids mapped to shared cancel flags, so that one thread can stop a job another thread
 * runs. Cancelling writes through the stored flag and leaves the entry for the later removal. Each
 * operation holds the registry's mutex for its whole body.
 */
#include "src/file_operations/job_registry.hpp"

#include "base/mutex.hpp"
#include "base/no_destructor.hpp"

namespace nolvo::file_operations {

void JobRegistry::insert(const std::string& job_id, CancelFlag flag) {
  MutexLock lock(&mutex_);
  flags_.insert_or_assign(job_id, std::move(flag));
}

bool JobRegistry::cancel(std::string_view job_id) {
  MutexLock lock(&mutex_);
  auto it = flags_.find(job_id);
  if (it == flags_.end()) return false;
  it->second->store(true);
  return true;
}

void JobRegistry::remove(std::string_view job_id, const CancelFlag& flag) {
  MutexLock lock(&mutex_);
  auto it = flags_.find(job_id);
  // Compares the flags themselves, not whether they are set.
  if (it != flags_.end() && it->second == flag) flags_.erase(it);
}

bool JobRegistry::contains(std::string_view job_id) const {
  MutexLock lock(&mutex_);
  return flags_.find(job_id) != flags_.end();
}

// Never destroyed: a runner still working at exit must find its registry alive.
JobRegistry& copy_move_job_registry() {
  static NoDestructor<JobRegistry> registry;
  return registry.get();
}

JobRegistry& delete_job_registry() {
  static NoDestructor<JobRegistry> registry;
  return registry.get();
}

}  // namespace nolvo::file_operations
