#pragma once
// The names of the installed WSL distributions, from `wsl -l -q`, cached for 30 seconds.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"

namespace nolvo::drives {

// The distribution names in the decoded output of `wsl -l -q`: one per line (a carriage return
// before the line feed dropped), NUL characters removed, trimmed of Unicode white space, empty
// lines left out.
std::vector<std::string> parse_distribution_names(std::string_view text);

class WslDistributionCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr auto kRefreshInterval = std::chrono::seconds(30);
  static constexpr auto kRunTimeout = std::chrono::seconds(3);

  // `now` is the clock of the 30-second rule; the first names() refreshes.
  explicit WslDistributionCache(Now now = &Clock::now);
  WslDistributionCache(const WslDistributionCache&) = delete;
  WslDistributionCache& operator=(const WslDistributionCache&) = delete;

  // The cached names. Refreshes first by running "wsl -l -q" (3 s at most) when 30 s passed
  // since the last refresh and no other caller is refreshing; meanwhile other callers get the
  // cached names at once. A run that fails keeps the names and writes one line to standard error;
  // a non-zero exit empties them. The lock is never held while `wsl` runs. Blocks: call it from
  // the blocking pool.
  std::vector<std::string> names();

 private:
  Now now_;
  Mutex mutex_;  // guards the three below
  std::vector<std::string> names_ NOLVO_GUARDED_BY(mutex_);
  Clock::time_point refreshed_at_ NOLVO_GUARDED_BY(mutex_);
  bool refreshing_ NOLVO_GUARDED_BY(mutex_) = false;
};

// The process-wide cache, made on first use.
WslDistributionCache& wsl_distribution_cache();

}  // namespace nolvo::drives
