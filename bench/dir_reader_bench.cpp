// Lists a folder of 100,000 files with the directory reader (JSON text included) and with
// `ls -la --color=never` in the same run, and prints both times and their ratio. The folder is
// made in the temporary folder unless one is given as the first argument; each side runs a few
// times after a warm-up and its best time counts.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/scoped_folder.hpp"
#include "src/dir_reader/json_text.hpp"
#include "src/dir_reader/listing_frame.hpp"
#include "src/dir_reader/read.hpp"

extern char** environ;

namespace {

constexpr int kFiles = 100'000;
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void make_files(const std::string& dir) {
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/file-%06d.txt", i);
    int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// One `ls -la --color=never dir` with its output thrown away.
double time_ls(const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string arg = dir;
  char ls[] = "ls", la[] = "-la", color[] = "--color=never";
  char* argv[] = {ls, la, color, arg.data(), nullptr};
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double t = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return t;
}

struct ListingTime {
  double total = 1e9;
  double json = 0;  // of which writing the JSON text
};

// One listing with the options that match what `ls -la` shows (link targets, link counts).
ListingTime time_listing(const std::string& dir, size_t* bytes) {
  nolvo::dir_reader::ReadDirOptions options;
  options.include_shortcut_targets = true;
  options.include_hard_link_counts = true;
  auto start = Clock::now();
  auto result = nolvo::dir_reader::read_dir_entries_job(dir, options);
  if (!result) return {};
  double listed = seconds_since(start);
  std::string text = nolvo::dir_reader::to_json_text(*result);
  double total = seconds_since(start);
  *bytes = text.size();
  return {total, total - listed};
}

// One listing as the command answers it: the text written by the job from the records in place.
double time_text_job(const std::string& dir) {
  nolvo::dir_reader::ReadDirOptions options;
  options.include_shortcut_targets = true;
  options.include_hard_link_counts = true;
  auto start = Clock::now();
  auto text = nolvo::dir_reader::read_dir_text_job(dir, options);
  return text ? seconds_since(start) : 1e9;
}

// The sorted listing's binary frame for the window's page (its encoding alone, best of a few).
double time_frame(const std::string& dir, size_t* bytes) {
  auto listing = nolvo::dir_reader::read_dir_sorted_job(dir, {});
  if (!listing) return 1e9;
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    std::string frame = nolvo::dir_reader::listing_frame(listing->head, listing->entries, listing->order);
    best = std::min(best, seconds_since(start));
    *bytes = frame.size();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) try {
  std::string dir;
  nolvo::bench::ScopedFolder made;
  if (argc > 1) {
    dir = argv[1];
  } else {
    made = nolvo::bench::ScopedFolder::make_temporary("nolvo-dir-reader-bench");
    dir = made.path();
    make_files(dir);
  }
  size_t bytes = 0;
  time_ls(dir);
  time_listing(dir, &bytes);
  ListingTime ours;
  double theirs = 1e9;
  double text_job = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    theirs = std::min(theirs, time_ls(dir));
    ListingTime t = time_listing(dir, &bytes);
    if (t.total < ours.total) ours = t;
    text_job = std::min(text_job, time_text_job(dir));
  }
  std::printf("folder: %s\n", dir.c_str());
  std::printf("read_dir_entries_job + JSON: %.1f ms (JSON text %.1f ms, %zu bytes)\n", ours.total * 1e3,
              ours.json * 1e3, bytes);
  std::printf("read_dir_text_job:           %.1f ms\n", text_job * 1e3);
  std::printf("ls -la --color=never:        %.1f ms\n", theirs * 1e3);
  size_t frame_bytes = 0;
  double frame = time_frame(dir, &frame_bytes);
  std::printf("listing_frame (encoding):    %.1f ms (%zu bytes)\n", frame * 1e3, frame_bytes);
  std::printf("ours / ls: %.2fx (target: at most 1.5x)\n", ours.total / theirs);
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
