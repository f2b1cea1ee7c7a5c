// Times indexing given folders again into the live index after a full scan: the check of every
// document below a folder against the disk, with the folder's own entries walked at depth 1, as
// the window does after its own file work.
//
//   global_search_reindex_bench WORK_FOLDER
//
// Writes only under WORK_FOLDER, which must lie outside every folder on the scan's fixed skip list
// (so not in /tmp), and removes what it wrote at the end: a tree of 100,000 files in 2,000
// folders below 20 top folders, its full scan, then five runs each of indexing the root (every
// document checked) and one top folder (a twentieth of them), of which the medians are printed,
// and one run after a file in each folder of two top folders and 10 whole folders were deleted,
// which must drop exactly those.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/full_scan.hpp"
#include "bench/scoped_folder.hpp"
#include "bench/tree_files.hpp"
#include "src/global_search/commands.hpp"
#include "src/global_search/internal/ignore.hpp"
#include "src/global_search/scan.hpp"

namespace {

using nolvo::bench::touch;

namespace fs = std::filesystem;
namespace gs = nolvo::global_search;
using Clock = std::chrono::steady_clock;

constexpr int kTop = 20;
constexpr int kFoldersPerTop = 100;
constexpr int kFilesPerFolder = 50;

void make_tree(const fs::path& root) {
  for (int a = 0; a < kTop; ++a) {
    for (int b = 0; b < kFoldersPerTop; ++b) {
      fs::path dir = root / ("top" + std::to_string(a)) / ("folder " + std::to_string(b));
      fs::create_directories(dir);
      for (int i = 0; i < kFilesPerFolder; ++i) touch((dir / ("entry-" + std::to_string(i) + ".dat")).string());
    }
  }
}

// Seconds of one run; false on failure (reported).
bool index_again(gs::GlobalSearchState& state, const std::string& app, const std::string& folder, double& seconds) {
  gs::IndexPathsSettings settings;
  settings.paths = {folder};
  settings.scan_depth = 1;
  const Clock::time_point start = Clock::now();
  auto added = gs::index_paths_into_live_index(state, app, settings, gs::Timing::standard());
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!added) std::fprintf(stderr, "indexing %s failed: %s\n", folder.c_str(), added.error().message.c_str());
  return added.has_value();
}

bool median_of_runs(gs::GlobalSearchState& state, const std::string& app, const std::string& folder, double& median) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    double s = 0;
    if (!index_again(state, app, folder, s)) return false;
    runs.push_back(s);
  }
  std::sort(runs.begin(), runs.end());
  median = runs[runs.size() / 2];
  return true;
}

}  // namespace

int main(int argc, char** argv) try {
  const std::optional<fs::path> work_folder = nolvo::bench::work_folder_arg(argc, argv, "global_search_reindex_bench WORK_FOLDER");
  if (!work_folder) return 2;
  const fs::path& base = *work_folder;
  const fs::path work = base / "reindex-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  const nolvo::bench::ScopedFolder cleanup(work.string());
  const fs::path root = work / "tree";
  const fs::path app = work / "app";
  fs::create_directories(app);
  make_tree(root);

  gs::GlobalSearchState state;
  if (auto init = gs::init_global_search(state, app.string(), gs::Timing::standard()); !init) {
    std::fprintf(stderr, "init failed: %s\n", init.error().message.c_str());
    return 1;
  }
  if (!nolvo::bench::run_full_scan(state, root.string(), app.string(), std::chrono::milliseconds(5))) return 1;
  const uint64_t scanned = state.status().indexed_item_count;
  std::printf("documents after the scan: %llu\n", static_cast<unsigned long long>(scanned));

  double whole = 0;
  double top = 0;
  if (!median_of_runs(state, app.string(), root.string(), whole)) return 1;
  if (!median_of_runs(state, app.string(), (root / "top0").string(), top)) return 1;
  std::printf("index the root again (%llu documents below): median %.3f s\n", static_cast<unsigned long long>(scanned),
              whole);
  std::printf("index one top folder again (%d documents below): median %.3f s\n",
              kFoldersPerTop * (kFilesPerFolder + 1), top);

  // A file in each folder of two top folders and 10 whole folders go behind its back.
  int removed = 0;
  for (int b = 0; b < kFoldersPerTop; ++b) {
    for (int a = 0; a < 2; ++a) {
      fs::remove(root / ("top" + std::to_string(a)) / ("folder " + std::to_string(b)) / "entry-0.dat");
      ++removed;
    }
  }
  for (int b = 0; b < 10; ++b) {
    removed += static_cast<int>(fs::remove_all(root / "top5" / ("folder " + std::to_string(b))));
  }
  double after = 0;
  if (!index_again(state, app.string(), root.string(), after)) return 1;
  const uint64_t left = state.status().indexed_item_count;
  std::printf("after %d entries were deleted: %.3f s, %llu documents left\n", removed, after,
              static_cast<unsigned long long>(left));
  return left + static_cast<uint64_t>(removed) == scanned ? 0 : 2;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
