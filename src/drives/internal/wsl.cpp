/*
 * Runs `wsl` to list distributions, parses its output and keeps the names for a fixed interval. A
 * flag set under the lock lets one caller refresh while others take the old names, and the lock is
 * released during the run.
 */
#include "src/drives/internal/wsl.hpp"

#include <cstdio>
#include <optional>

#include <fmt/core.h>

#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "src/drives/command_output.hpp"
#include "src/process_runner/process_runner.hpp"

namespace nolvo::drives {
namespace {

// Runs "wsl -l -q": the new names, or nothing when the run failed (reported on standard error).
std::optional<std::vector<std::string>> list_with_wsl() {
  auto run = process_runner::run_process_with_timeout("wsl", {"-l", "-q"}, WslDistributionCache::kRunTimeout);
  if (!run) {
    std::string line = fmt::format("Failed to refresh WSL distributions: {}\n", run.error().debug_text());
    std::fputs(line.c_str(), stderr);
    return std::nullopt;
  }
  // An empty list, unlike nullopt, replaces the cached names.
  if (run->exit_status != 0) return std::vector<std::string>();
  return parse_distribution_names(decode_command_output(run->stdout));
}

}  // namespace

std::vector<std::string> parse_distribution_names(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string kept;
    kept.reserve(line.size());
    // NULs go before the trim, so a line holding nothing else counts as empty.
    for (char c : line) {
      if (c != '\0') kept.push_back(c);
    }
    std::string_view name = unicode::trim(kept);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

WslDistributionCache::WslDistributionCache(Now now) : now_(std::move(now)) {
  // Backdated by a full interval, so the first call finds the cache expired.
  refreshed_at_ = now_() - kRefreshInterval;
}

std::vector<std::string> WslDistributionCache::names() {
  {
    MutexLock lock(&mutex_);
    if (refreshing_ || now_() - refreshed_at_ < kRefreshInterval) return names_;
    // Set under the same lock as the test, so two callers cannot both start a run.
    refreshing_ = true;
  }
  std::optional<std::vector<std::string>> fresh;
  try {
    fresh = list_with_wsl();
  } catch (...) {
    MutexLock lock(&mutex_);
    // Without this reset, later calls would return the old names and never refresh again.
    refreshing_ = false;
    refreshed_at_ = now_();
    throw;
  }
  MutexLock lock(&mutex_);
  refreshing_ = false;
  // Stamped after a failure too, so the next attempt comes 30 s later.
  refreshed_at_ = now_();
  if (fresh) names_ = std::move(*fresh);
  return names_;
}

WslDistributionCache& wsl_distribution_cache() {
  static WslDistributionCache cache;
  return cache;
}

}  // namespace nolvo::drives
