// A burst of generate_image_thumbnail requests against a headless host, each request a key of
// its own (so each decodes):
//
//   thumbnail_burst_bench <nolvo-headless> memory [count, 256]
//     `count` requests for one 4000 x 3000 PNG; prints the host's peak resident memory (VmHWM)
//     before and after, and the time the burst took.
//   thumbnail_burst_bench <nolvo-headless> listing [count, 3000]
//     read_dir, read_dir_with_timeout (2000 ms) and get_dir_entry_with_timeout (1000 ms) of a
//     one-file folder, idle, right behind `count` requests for an 800 x 600 PNG and halfway
//     through them; prints how long each took to answer and how many thumbnails answered first.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/scoped_folder.hpp"
#include "imaging/png.hpp"
#include "imaging/testing/image_fixtures.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nolvo::testing::HeadlessClient;
using Json = HeadlessClient::Json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

uint64_t peak_resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<int> send_burst(HeadlessClient& host, const std::string& source, int count) {
  std::vector<int> ids;
  for (int i = 1; i <= count; ++i) {
    ids.push_back(host.invoke("generate_image_thumbnail", {{"path", source}, {"modifiedTime", i}, {"size", 1}}));
  }
  return ids;
}

int wait_all(HeadlessClient& host, const std::vector<int>& ids) {
  int failed = 0;
  for (int id : ids) {
    auto r = host.response(id, std::chrono::minutes(10));
    if (!r || !(*r)["ok"].get<bool>()) ++failed;
  }
  return failed;
}

int memory(HeadlessClient& host, const nolvo::testing::TempDir& dir, int count) {
  const std::string source = dir / "large.png";
  write(source, *nolvo::imaging::encode_png_rgba(nolvo::imaging::testing::gradient(4000, 3000)));
  std::printf("source: 4000 x 3000 PNG of %ju bytes\n", uintmax_t(std::filesystem::file_size(source)));
  host.call("generate_image_thumbnail", {{"path", source}, {"modifiedTime", 0}, {"size", 1}});
  const uint64_t before = peak_resident_bytes(host.pid());
  const auto start = Clock::now();
  const int failed = wait_all(host, send_burst(host, source, count));
  const double took = ms_since(start);
  const uint64_t after = peak_resident_bytes(host.pid());
  std::printf("%d thumbnails in %.0f ms, %d failed; peak resident %.1f MiB before, %.1f MiB after\n", count, took,
              failed, before / 1048576.0, after / 1048576.0);
  return 0;
}

int listing(HeadlessClient& host, const nolvo::testing::TempDir& dir, int count) {
  const std::string source = dir / "scan.png";
  write(source, *nolvo::imaging::encode_png_rgba(nolvo::imaging::testing::gradient(800, 600)));
  const std::string folder = dir / "one";
  std::filesystem::create_directories(folder);
  write(folder + "/only.txt", "x");
  struct Probe {
    const char* name;
    Json payload;
  } probes[] = {
      {"read_dir", {{"path", folder}}},
      {"read_dir_with_timeout", {{"path", folder}, {"timeoutMs", 2000}}},
      {"get_dir_entry_with_timeout", {{"path", folder + "/only.txt"}, {"timeoutMs", 1000}}},
  };
  std::set<int> thumbnails;
  auto run_probes = [&](const char* when) {
    for (const Probe& probe : probes) {
      const auto start = Clock::now();
      auto r = host.response(host.invoke(probe.name, probe.payload), std::chrono::minutes(10));
      const double took = ms_since(start);
      size_t before = 0;
      for (const Json& line : host.seen()) {
        if (line.value("op", "") == "response" && thumbnails.contains(line["id"].get<int>())) ++before;
      }
      std::string answer = r ? r->dump() : "no answer";
      if (answer.size() > 90) answer = answer.substr(0, 90) + "...";
      std::printf("%s: %s answered in %.1f ms, %zu thumbnails answered before it: %s\n", when, probe.name, took,
                  before, answer.c_str());
    }
  };
  run_probes("idle");
  const auto burst_start = Clock::now();
  const std::vector<int> burst = send_burst(host, source, count);
  thumbnails.insert(burst.begin(), burst.end());
  // Right behind the burst: the host still reads the requests ahead of the listing.
  run_probes("behind the burst");
  // Halfway through the burst the host has long read every request: only the pools stand
  // between a listing and its answer.
  (void)host.response(burst[burst.size() / 2], std::chrono::minutes(10));
  run_probes("mid-burst");
  const int failed = wait_all(host, burst);
  std::printf("%d thumbnails in %.0f ms, %d failed\n", count, ms_since(burst_start), failed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <nolvo-headless> memory|listing [count]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[2];
  const int count = argc > 3 ? std::stoi(argv[3]) : (mode == "memory" ? 256 : 3000);
  nolvo::testing::TempDir dir;
  HeadlessClient host(argv[1], {"XDG_DATA_HOME=" + (dir / "xdg")});
  if (mode == "memory") return memory(host, dir, count);
  if (mode == "listing") return listing(host, dir, count);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
