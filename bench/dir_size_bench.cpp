// Counts a folder tree with the size walk and compares it with find and du.
//
//   dir_size_bench [folder]   (no folder: a 200,000-file tree is made in a temporary folder)
//
// Prints the walk's byte total next to the sum of `find -type f -printf '%s\n'` (they must be
// equal), and the walk's time over the time of `du -sb` on the same tree, each run once after a
// warm-up pass so both read a warm cache.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench/scoped_folder.hpp"
#include "src/dir_size/walk.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nolvo::dir_size::DirSizeStatus;

// 20 folders of 10 folders of 1,000 files; sizes set with ftruncate, so the tree is quick to make.
void make_tree(const std::string& root) {
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 10; ++b) {
      std::string dir = root + "/a" + std::to_string(a) + "/b" + std::to_string(b);
      std::filesystem::create_directories(dir);
      for (int i = 0; i < 1000; ++i) {
        std::string file = dir + "/f" + std::to_string(i);
        int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, (a * 7919 + b * 104729 + i * 31) % 65536) != 0) {
          throw std::runtime_error("cannot make the fixture's files");
        }
        ::close(fd);
      }
    }
  }
}

std::string run(const std::string& command) {
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

double seconds_of(const std::function<void()>& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) try {
  std::string root;
  nolvo::bench::ScopedFolder made;
  if (argc > 1) {
    root = argv[1];
  } else {
    made = nolvo::bench::ScopedFolder::make_temporary("nolvo-dir-size-bench");
    root = made.path();
    std::printf("making 200000 files in %s\n", root.c_str());
    make_tree(root);
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::string quoted = "'" + root + "'";

  // Warm-up: the first pass fills the kernel's caches for every contestant.
  run("du -sb " + quoted + " > /dev/null");
  nolvo::dir_size::DirSizeResult result;
  double ours = seconds_of([&] { result = nolvo::dir_size::walk_dir_size(root, std::nullopt, cancel, nullptr); });
  double du = seconds_of([&] { run("du -sb " + quoted + " > /dev/null"); });
  std::string sizes = run("find " + quoted + " -type f -printf '%s\\n' | awk '{s+=$1} END {printf \"%.0f\", s}'");

  unsigned long long reference = std::strtoull(sizes.c_str(), nullptr, 10);
  std::printf("walk: %llu bytes in %llu files, %llu folders, status %d\n",
              static_cast<unsigned long long>(result.size), static_cast<unsigned long long>(result.file_count),
              static_cast<unsigned long long>(result.dir_count), static_cast<int>(result.status));
  std::printf("find -type f sum: %llu bytes (%s)\n", reference, reference == result.size ? "equal" : "DIFFERENT");
  std::printf("walk %.3f s, du -sb %.3f s, walk/du %.2f\n", ours, du, ours / du);
  return reference == result.size && result.status == DirSizeStatus::kComplete ? 0 : 1;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
