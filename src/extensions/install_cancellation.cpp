/*
 * Maps install ids to shared cancel flags, with a process-wide instance behind the free functions.
 * A long command fetches its flag or calls the check between steps, while a cancel may come from
 * another thread. The mutex protects the map and the atomic protects the flag's value.
 */
#include "src/extensions/install_cancellation.hpp"

#include "base/mutex.hpp"

namespace nolvo::extensions {

void InstallCancellationRegistry::register_id(std::string_view id) {
  // Allocated before the lock is taken, which keeps the locked part short.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  MutexLock lock(&mutex_);
  auto it = flags_.find(id);
  if (it != flags_.end()) {
    it->second = std::move(flag);
  } else {
    flags_.emplace(std::string(id), std::move(flag));
  }
}

void InstallCancellationRegistry::clear(std::string_view id) {
  MutexLock lock(&mutex_);
  auto it = flags_.find(id);
  if (it != flags_.end()) flags_.erase(it);
}

void InstallCancellationRegistry::cancel(std::string_view id) {
  // The pointer is copied under the lock and the flag set outside it; this copy keeps the flag
  // alive even if the id is cleared in between.
  InstallCancellationFlag flag;
  {
    MutexLock lock(&mutex_);
    auto it = flags_.find(id);
    if (it == flags_.end()) return;
    flag = it->second;
  }
  flag->store(true);
}

InstallCancellationFlag InstallCancellationRegistry::find(const std::optional<std::string>& id) const {
  if (!id) return nullptr;
  MutexLock lock(&mutex_);
  auto it = flags_.find(*id);
  return it == flags_.end() ? nullptr : it->second;
}

Result<void> InstallCancellationRegistry::check(const std::optional<std::string>& id) const {
  InstallCancellationFlag flag = find(id);
  if (flag && flag->load()) return fail(std::string(kInstallCancelled));
  return {};
}

InstallCancellationRegistry& install_cancellations() {
  static InstallCancellationRegistry registry;
  return registry;
}

InstallCancellationFlag find_install_cancellation(const std::optional<std::string>& id) {
  return install_cancellations().find(id);
}

Result<void> check_install_cancelled(const std::optional<std::string>& id) {
  return install_cancellations().check(id);
}

}  // namespace nolvo::extensions
