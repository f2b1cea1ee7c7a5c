// Extracts one tar.xz of about 300 MiB in 5,000 files with extract_downloaded_archive and with
// `tar -xJf`, each in a child process, and prints both times, their ratio (ours over tar's) and
// both peak resident sizes.
//
//   tar_extract_bench [MiB] [files]   (default 300 5000)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/scoped_folder.hpp"
#include "src/extensions/internal/archive_extract.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Text-like contents that xz shrinks to about a third, as real programs and libraries do.
void make_tree(const std::string& root, size_t mib, size_t files) {
  std::mt19937_64 rng(11);
  std::vector<std::string> words;
  for (int i = 0; i < 4096; ++i) {
    std::string w;
    for (int n = 3 + static_cast<int>(rng() % 8); n > 0; --n) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  const size_t per_file = (mib << 20) / files;
  for (size_t i = 0; i < files; ++i) {
    const std::string folder = root + "/tool/d" + std::to_string(i % 50);
    fs::create_directories(folder);
    std::string body;
    body.reserve(per_file + 16);
    while (body.size() < per_file) {
      if (rng() % 4 == 0) {
        uint64_t v = rng();
        body.append(reinterpret_cast<const char*>(&v), 4);
      } else {
        body += words[rng() % words.size()];
        body += ' ';
      }
    }
    body.resize(per_file);
    FILE* f = std::fopen((folder + "/f" + std::to_string(i)).c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot make the fixture's files in " + folder);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
}

struct Run {
  double seconds = 0;
  long peak_rss_kib = 0;
  int status = 0;
};

// Runs `job` in a child; its time and peak resident size.
template <class Job>
Run in_child(Job job) {
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(job());
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss, status};
}

}  // namespace

int main(int argc, char** argv) try {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000;
  // The timed children end with _exit and never remove it.
  const nolvo::bench::ScopedFolder folder = nolvo::bench::ScopedFolder::make_temporary("tar_extract_bench");
  const std::string& dir = folder.path();
  make_tree(dir + "/src", mib, files);
  const std::string archive = dir + "/tool.tar.xz";
  const std::string pack = "tar -C '" + dir + "/src' -cf - tool | xz -T4 -3 -c > '" + archive + "'";
  if (std::system(pack.c_str()) != 0) return 1;
  fs::remove_all(dir + "/src");
  std::printf("archive: %.1f MiB compressed, %zu files, %zu MiB\n",
              static_cast<double>(fs::file_size(archive)) / (1 << 20), files, mib);

  const std::string ours_dir = dir + "/ours";
  const std::string tar_dir = dir + "/tar";
  fs::create_directories(ours_dir);
  fs::create_directories(tar_dir);
  const std::string untar = "tar -C '" + tar_dir + "' -xJf '" + archive + "'";
  Run tar = in_child([&] { return std::system(untar.c_str()) == 0 ? 0 : 1; });
  fs::remove_all(tar_dir);
  Run ours = in_child([&] {
    auto done = nolvo::extensions::extract_downloaded_archive(archive, ours_dir, "https://h/tool.tar.xz");
    if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return done ? 0 : 1;
  });
  if (ours.status != 0 || tar.status != 0) return 1;
  std::printf("ours:   %.2f s, peak RSS %ld KiB\n", ours.seconds, ours.peak_rss_kib);
  std::printf("tar -xJf: %.2f s, peak RSS %ld KiB\n", tar.seconds, tar.peak_rss_kib);
  std::printf("ratio (ours / tar): %.2f (goal <= 1.3)\n", ours.seconds / tar.seconds);
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
