#pragma once
// Runs one full scan of the global search over `root` and waits for its end, as the scan command
// starts it: on a thread of its own, with the standard timing.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "src/global_search/commands.hpp"
#include "src/global_search/scan.hpp"

namespace nolvo::bench {

// False (the reason on standard error) when the scan could not start.
inline bool run_full_scan(global_search::GlobalSearchState& state, const std::string& root, const std::string& app_folder,
                          std::chrono::milliseconds poll) {
  namespace gs = global_search;
  gs::GlobalSearchSettings settings;
  settings.drive_roots = {root};
  settings.scan_depth = 1000;
  std::thread worker;
  auto start = [&](gs::FullScanJob job) -> Result<void> {
    worker = std::thread([&state, job = std::move(job)] { gs::run_global_search_full_scan(state, job, gs::Timing::standard()); });
    return {};
  };
  if (auto started = gs::start_search_scan(state, settings, Result<std::string>(app_folder), start); !started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().message.c_str());
    return false;
  }
  while (state.status().is_scan_in_progress) std::this_thread::sleep_for(poll);
  worker.join();
  return true;
}

}  // namespace nolvo::bench
