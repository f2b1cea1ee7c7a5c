// Compresses one folder tree with compress_to_zip and with `zip -r -6 -q`, and prints the time of
// ours over the time of zip.
//
//   archive_compress_bench [folder]   (no folder: a 64 MB tree of 1,000 files is made in /tmp)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/scoped_folder.hpp"
#include "src/archive/internal/compress.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// 10 folders of 100 files of 64 KiB of text that deflates to about a third.
void make_tree(const std::string& root) {
  std::mt19937 rng(42);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
  for (int d = 0; d < 10; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    std::filesystem::create_directories(dir);
    for (int f = 0; f < 100; ++f) {
      std::string text;
      while (text.size() < 65536) {
        text += words[rng() % 8];
        text += std::to_string(rng() % 1000);
      }
      std::ofstream(dir + "/f" + std::to_string(f) + ".txt", std::ios::binary) << text;
    }
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) try {
  const nolvo::bench::ScopedFolder folder = nolvo::bench::ScopedFolder::make_temporary("archive_compress_bench");
  const std::string& work = folder.path();
  std::string tree = argc > 1 ? argv[1] : work + "/tree";
  if (argc <= 1) make_tree(tree);
  std::filesystem::path tree_path = std::filesystem::absolute(tree);

  auto start = Clock::now();
  auto ours = nolvo::archive::compress_to_zip({{tree_path.string()}, work + "/ours.zip"}, nullptr, nullptr);
  double ours_s = seconds_since(start);
  if (!ours) {
    std::fprintf(stderr, "compress_to_zip failed: %s\n", ours.error().message.c_str());
    return 1;
  }

  std::string command = "cd '" + tree_path.parent_path().string() + "' && zip -r -6 -q '" + work + "/zip.zip' '" +
                        tree_path.filename().string() + "'";
  start = Clock::now();
  int status = std::system(command.c_str());
  double zip_s = seconds_since(start);
  if (status != 0) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }

  std::printf("compress_to_zip: %.3f s, %llu bytes\n", ours_s,
              static_cast<unsigned long long>(std::filesystem::file_size(work + "/ours.zip")));
  std::printf("zip -r -6 -q:    %.3f s, %llu bytes\n", zip_s,
              static_cast<unsigned long long>(std::filesystem::file_size(work + "/zip.zip")));
  std::printf("time ratio (ours / zip): %.2f\n", ours_s / zip_s);
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
