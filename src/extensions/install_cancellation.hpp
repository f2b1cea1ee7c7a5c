#pragma once
// The process-wide registry of install cancellations: ids chosen by the interface, each mapped
// to a shared flag that long installs and downloads test at their own points.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "base/thread_annotations.hpp"

namespace nolvo::extensions {

// False when made, set once by a cancel and never reset; lives as long as its last holder.
using InstallCancellationFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kInstallCancelled = "Install cancelled";

class InstallCancellationRegistry {
 public:
  // Puts a fresh, unset flag under `id`, replacing an earlier one (whose holders keep it).
  void register_id(std::string_view id);
  // Removes `id`; an unknown id is ignored.
  void clear(std::string_view id);
  // Sets the flag registered under `id`; an unknown id is ignored.
  void cancel(std::string_view id);
  // The flag under `id`, shared with the registry; nullptr without an id or for an unknown one.
  InstallCancellationFlag find(const std::optional<std::string>& id) const;
  // Fails with "Install cancelled" when the id's flag exists and is set; looks the id up afresh.
  Result<void> check(const std::optional<std::string>& id) const;

 private:
  mutable Mutex mutex_;  // guards flags_
  std::map<std::string, InstallCancellationFlag, std::less<>> flags_ NOLVO_GUARDED_BY(mutex_);
};

// The one registry of the process, created on first use.
InstallCancellationRegistry& install_cancellations();

// The operations of the long commands, on the process-wide registry.
InstallCancellationFlag find_install_cancellation(const std::optional<std::string>& id);
Result<void> check_install_cancelled(const std::optional<std::string>& id);

}  // namespace nolvo::extensions
