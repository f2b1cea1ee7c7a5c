// Copies a 1 GiB file and a tree of 20,000 small files with the transfer engine and with
// `cp -r`, and prints both times and their ratio. Usage: transfer_bench [work folder] [small]
// ("small": the small files only)

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/scoped_folder.hpp"
#include "src/file_operations/internal/transfer.hpp"
#include "src/file_operations/internal/transfer_progress.hpp"

namespace stdfs = std::filesystem;
using namespace nolvo::file_operations;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Dirty pages of the fixture or of the previous run are written back first, so no run pays for
// another's write-back.
template <class F>
double timed(F&& f) {
  ::sync();
  auto start = std::chrono::steady_clock::now();
  f();
  return seconds_since(start);
}

void run_cp(const std::string& from, const std::string& to) {
  std::string cmd = fmt::format("cp -r '{}' '{}'", from, to);
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
}

void report(const char* what, double ours, double cp) {
  fmt::print("{:<22} ours {:8.3f} s   cp -r {:8.3f} s   ratio {:.2f}\n", what, ours, cp, cp > 0 ? ours / cp : 0.0);
}

}  // namespace

int main(int argc, char** argv) try {
  stdfs::path root = argc > 1 ? stdfs::path(argv[1]) : stdfs::temp_directory_path();
  root /= fmt::format("nolvo-transfer-bench-{}", ::getpid());
  stdfs::create_directories(root / "tree");
  const nolvo::bench::ScopedFolder folder(root.string());

  const bool small_only = argc > 2 && std::string_view(argv[2]) == "small";
  if (!small_only) {
    std::ofstream big(root / "big", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 1024; ++i) {
      for (char& c : chunk) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
      }
      big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  for (int d = 0; d < 100; ++d) {
    stdfs::path dir = root / "tree" / fmt::format("d{}", d);
    stdfs::create_directories(dir);
    for (int f = 0; f < 200; ++f) std::ofstream(dir / fmt::format("f{}.txt", f)) << "small file " << d << '/' << f;
  }

  if (!small_only) {
  double ours_big = timed([&] { (void)copy_top_level_file((root / "big").string(), (root / "big.ours").string()); });
  double cp_big = timed([&] { run_cp((root / "big").string(), (root / "big.cp").string()); });
  report("1 GiB file", ours_big, cp_big);
  }

  // The tree is read once first, so neither side pays for the source's access times; then ours and
  // cp alternate, and the best of three of each is reported.
  run_cp((root / "tree").string(), (root / "tree.warm").string());
  double ours_tree = 1e9, cp_tree = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::string ours_to = (root / fmt::format("tree.ours{}", round)).string();
    ours_tree = std::min(ours_tree, timed([&] {
      TransferProgress progress = [](uint32_t, std::string_view, std::optional<uint64_t>, std::optional<uint64_t>) {};
      uint64_t counted = 0, last = 0;
      SourceSlice slice{0, 1, 0, 0, "tree", 0};
      auto total = count_transfer_items((root / "tree").string(), nullptr, progress, "tree", counted, last);
      slice.total = total ? *total : 0;
      FailureTally tally;
      (void)transfer_item_recursive((root / "tree").string(), ours_to, nullptr, progress, slice, "", tally);
    }));
    std::string cp_to = (root / fmt::format("tree.cp{}", round)).string();
    cp_tree = std::min(cp_tree, timed([&] { run_cp((root / "tree").string(), cp_to); }));
  }
  report("20,000 small files", ours_tree, cp_tree);
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
