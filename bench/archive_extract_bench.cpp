// Extracts one ZIP archive with extract_zip_archive and with `unzip -q`, and prints the time of
// ours over the time of unzip. Each side runs twice, alternating, and the faster run counts.
//
//   archive_extract_bench [archive]   (no archive: a ~200 MB archive of mixed files is made in /tmp)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>
#include <string>

#include "bench/scoped_folder.hpp"
#include "src/archive/extract.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The stream is a temporary, so it is flushed and closed when the statement ends, before the next
// file is made. Binary mode keeps the bytes as given.
void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// About 200 MB in 2,455 files: 55 incompressible 2 MiB files, 200 text files of 256 KiB that
// deflate to about a third, 200 zero-padded 128 KiB records and 2,000 small text files of 4 KiB,
// spread over 20 folders.
void make_tree(const std::string& root) {
  // The fixed seed gives the same numbers on every run, so the generated files hold the same bytes
  // each time and results can be compared. Adding or reordering draws changes every file made
  // after that point.
  std::mt19937_64 rng(42);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
  // Appends word and number pairs until `size` is reached, then cuts the overshoot, so the result
  // has exactly `size` bytes and may end in the middle of a word.
  auto text = [&](size_t size) {
    std::string out;
    while (out.size() < size) {
      out += words[rng() % 8];
      out += std::to_string(rng() % 1000);
    }
    out.resize(size);
    return out;
  };
  // The folders have to exist before the first write, because an output file stream does not
  // create missing parents.
  for (int d = 0; d < 20; ++d) std::filesystem::create_directories(root + "/d" + std::to_string(d));
  // The 20 here must match the loop above: file 23 goes to d3, and a larger modulus would name
  // folders that were never made.
  auto dir = [&](int i) { return root + "/d" + std::to_string(i % 20) + "/"; };
  for (int i = 0; i < 55; ++i) {
    std::string bytes(2 << 20, '\0');
    // Fills the block 8 bytes per draw. 2 MiB is a multiple of 8, so no zero bytes are left over
    // at the end that would compress.
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      uint64_t v = rng();
      std::memcpy(bytes.data() + at, &v, 8);
    }
    write(dir(i) + "random" + std::to_string(i) + ".bin", bytes);
  }
  for (int i = 0; i < 200; ++i) write(dir(i) + "text" + std::to_string(i) + ".txt", text(256 << 10));
  for (int i = 0; i < 200; ++i) {
    // 4 KiB of text followed by 124 KiB of zeros.
    std::string bytes = text(4096);
    bytes.resize(128 << 10, '\0');
    write(dir(i) + "record" + std::to_string(i) + ".dat", bytes);
  }
  // The sizes add up to 110 + 50 + 25 + 7.8 MiB, about 202 MB.
  for (int i = 0; i < 2000; ++i) write(dir(i) + "small" + std::to_string(i) + ".txt", text(4096));
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) try {
  const nolvo::bench::ScopedFolder folder = nolvo::bench::ScopedFolder::make_temporary("archive_extract_bench");
  const std::string& work = folder.path();
  std::string archive = argc > 1 ? std::filesystem::absolute(argv[1]).string() : work + "/mixed.zip";
  if (argc <= 1) {
    make_tree(work + "/tree");
    // The `cd` runs in the child shell, so this process keeps its own working folder, and the
    // entry names are stored relative to the tree.
    std::string command = "cd '" + work + "/tree' && zip -r -6 -q '" + archive + "' .";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "zip failed\n");
      return 1;
    }
    std::filesystem::remove_all(work + "/tree");
  }

  // Start values far above a real run, so the first round always replaces them.
  double ours_s = 1e9, unzip_s = 1e9;
  for (int round = 0; round < 2; ++round) {
    std::string ours_dir = work + "/ours", unzip_dir = work + "/unzip";
    // Old output is removed before the clock starts, so deletion is not timed. It also keeps
    // `unzip` from stopping to ask about overwriting files in the second round.
    std::filesystem::remove_all(ours_dir);
    std::filesystem::remove_all(unzip_dir);

    auto start = Clock::now();
    auto done = nolvo::archive::extract_zip_archive(archive, ours_dir, {});
    ours_s = std::min(ours_s, seconds_since(start));
    if (!done) {
      std::fprintf(stderr, "extract_zip_archive failed: %s\n", done.error().message.c_str());
      return 1;
    }

    std::string command = "unzip -q '" + archive + "' -d '" + unzip_dir + "'";
    // The time includes starting the shell and the `unzip` process, since `std::system` returns
    // only after the command has ended.
    start = Clock::now();
    int status = std::system(command.c_str());
    unzip_s = std::min(unzip_s, seconds_since(start));
    if (status != 0) {
      std::fprintf(stderr, "unzip failed\n");
      return 1;
    }
  }

  uint64_t total = 0;
  // The last round's output is still there, because folders are cleared only at the start of a
  // round.
  for (const auto& item : std::filesystem::recursive_directory_iterator(work + "/ours")) {
    if (item.is_regular_file()) total += item.file_size();
  }
  std::printf("archive: %llu bytes, %llu bytes extracted\n",
              static_cast<unsigned long long>(std::filesystem::file_size(archive)),
              static_cast<unsigned long long>(total));
  std::printf("extract_zip_archive: %.3f s\n", ours_s);
  std::printf("unzip -q:            %.3f s\n", unzip_s);
  // Below 1 means ours was faster: 1.5 s against 2.0 s prints 0.75.
  std::printf("time ratio (ours / unzip): %.2f\n", ours_s / unzip_s);
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
