// Times a full global search scan against plocate's updatedb on the same tree.
//
//   global_search_scan_bench WORK_FOLDER [TREE]
//
// Writes only under WORK_FOLDER, which must lie outside every folder on the scan's fixed skip list
// (so not in /tmp): without TREE, a tree of 300,000 files in 30,000 folders is made there (once,
// kept for the next run); the index and plocate's database are removed at the end. One run: a
// warm-up `find` that reads every entry's metadata (the scan does, updatedb does not; a plain
// `find` would leave the files' inodes cold for the scan alone), a `find` that gives the expected
// count, a sequential full scan (init, start, poll until idle), then `updatedb -l 0 -U ROOT -o DB`.
// Prints both times, their ratio and the goal (<= 1.5x).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include "bench/scoped_folder.hpp"
#include "src/global_search/commands.hpp"
#include "src/global_search/internal/ignore.hpp"
#include "src/global_search/scan.hpp"
#include "bench/full_scan.hpp"
#include "bench/tree_files.hpp"

namespace {

using nolvo::bench::touch;

namespace fs = std::filesystem;
namespace gs = nolvo::global_search;
using Clock = std::chrono::steady_clock;

// 30 folders of 999 folders; 10 files in each of the 30,000 folders.
void make_tree(const fs::path& root) {
  const fs::path done = root.string() + ".complete";
  if (fs::exists(done)) return;
  fs::remove_all(root);
  for (int a = 0; a < 30; ++a) {
    fs::path top = root / ("a" + std::to_string(a));
    fs::create_directories(top);
    for (int i = 0; i < 10; ++i) touch((top / ("file" + std::to_string(i) + ".txt")).string());
    for (int b = 0; b < 999; ++b) {
      fs::path dir = top / ("b" + std::to_string(b));
      fs::create_directory(dir);
      for (int i = 0; i < 10; ++i) touch((dir / ("report " + std::to_string(i) + ".dat")).string());
    }
  }
  touch(done.string());
}

std::string run_text(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system CPU seconds of this process (all threads) or of its waited-for children.
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) try {
  const std::optional<fs::path> work_folder = nolvo::bench::work_folder_arg(argc, argv, "global_search_scan_bench WORK_FOLDER [TREE]");
  if (!work_folder) return 2;
  const fs::path& base = *work_folder;
  fs::create_directories(base);
  const fs::path root = argc > 2 ? fs::path(argv[2]) : base / "tree";
  if (argc <= 2) {
    std::printf("making the tree in %s ...\n", root.c_str());
    make_tree(root);
  }
  const std::string quoted = "'" + root.string() + "'";
  (void)run_text("find " + quoted + " -mindepth 1 -printf '%s\\n' | wc -l");
  const uint64_t expected = std::stoull(run_text("find " + quoted + " -mindepth 1 | wc -l"));

  const fs::path app = base / "app";
  fs::remove_all(app);
  fs::create_directories(app);
  const nolvo::bench::ScopedFolder app_folder(app.string());
  gs::GlobalSearchState state;
  const double scan_cpu_start = cpu_seconds(RUSAGE_SELF);
  const Clock::time_point scan_start = Clock::now();
  if (auto init = gs::init_global_search(state, app.string(), gs::Timing::standard()); !init) {
    std::fprintf(stderr, "init failed: %s\n", init.error().message.c_str());
    return 1;
  }
  if (!nolvo::bench::run_full_scan(state, root.string(), app.string(), std::chrono::milliseconds(5))) return 1;
  const double scan_s = seconds_since(scan_start);
  const double scan_cpu = cpu_seconds(RUSAGE_SELF) - scan_cpu_start;
  const gs::GlobalSearchStatus status = state.status();

  const fs::path db = base / "plocate.db";
  const nolvo::bench::ScopedFolder db_file(db.string());  // removed as a folder would be
  const double updatedb_cpu_start = cpu_seconds(RUSAGE_CHILDREN);
  const Clock::time_point updatedb_start = Clock::now();
  const int rc = std::system(("updatedb -l 0 -U " + quoted + " -o '" + db.string() + "'").c_str());
  const double updatedb_s = seconds_since(updatedb_start);
  const double updatedb_cpu = cpu_seconds(RUSAGE_CHILDREN) - updatedb_cpu_start;

  std::printf("entries (find -mindepth 1): %llu\n", static_cast<unsigned long long>(expected));
  std::printf("scan: %.3f s (cpu %.3f s), %llu documents, outcome %s%s%s\n", scan_s, scan_cpu,
              static_cast<unsigned long long>(status.indexed_item_count),
              status.last_scan_outcome ? std::string(gs::scan_outcome_name(*status.last_scan_outcome)).c_str() : "none",
              status.last_scan_error ? ", error: " : "", status.last_scan_error ? status.last_scan_error->c_str() : "");
  std::printf("updatedb: %.3f s (cpu %.3f s, exit %d)\n", updatedb_s, updatedb_cpu, rc);
  std::printf("ratio scan/updatedb: %.2fx (goal <= 1.5x)\n", scan_s / updatedb_s);
  return status.indexed_item_count == expected ? 0 : 2;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
