// Downloads one 400 MiB file from a server on 127.0.0.1 with download_with_progress (digest
// checked) and with `curl -s -o out URL && sha256sum out`, and prints the time of ours over the
// time of curl. Each side runs twice, alternating, and the faster run counts.
//
//   download_bench [MiB]   (default 400)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/scoped_folder.hpp"
#include "base/sha256.hpp"
#include "src/extensions/internal/http_download.hpp"
#include "testing/local_http_server.hpp"
#include "testing/loopback_address_policy.hpp"
#include "testing/table_resolver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace ext = nolvo::extensions;

// Writes `mib` MiB of pseudo-random bytes to `path`; gives their SHA-256 in hex.
std::string make_file(const std::string& path, size_t mib) {
  // A fixed seed makes the file, and so its digest, the same on every run with the same size. The
  // generator runs on across blocks, so each MiB gets its own draws.
  std::mt19937_64 rng(7);
  std::string block(1 << 20, '\0');
  nolvo::Sha256Hasher hasher;
  FILE* f = std::fopen(path.c_str(), "wb");
  for (size_t i = 0; i < mib; ++i) {
    // Overwrites the whole block: 1 MiB takes 131,072 draws of 8 bytes.
    for (size_t at = 0; at + 8 <= block.size(); at += 8) {
      uint64_t v = rng();
      std::memcpy(block.data() + at, &v, 8);
    }
    std::fwrite(block.data(), 1, block.size(), f);
    // Hashes the same block that was just written, so the file need not be read back for its
    // digest.
    hasher.update(block);
  }
  // Closing flushes the buffered tail, which must happen before the server opens the file by path.
  std::fclose(f);
  nolvo::Sha256Digest d = hasher.finish();
  return nolvo::to_hex(d.data(), d.size());
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) try {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 400;
  const nolvo::bench::ScopedFolder folder = nolvo::bench::ScopedFolder::make_temporary("download_bench");
  const std::string& dir = folder.path();
  const std::string source = dir + "/source.bin";
  const std::string digest = make_file(source, mib);
  // Widened to 64 bits before the shift; the default 400 becomes 419,430,400 bytes.
  const uint64_t size = static_cast<uint64_t>(mib) << 20;

  nolvo::testing::LocalHttpServer server;
  // The handler holds `source` and `size` by reference. Both are declared before `server`, so they
  // are destroyed after it.
  server.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    // Each request opens its own descriptor. The two lambdas below hold copies of its number, and
    // the last one closes it when the response is over.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    res.set_content_provider(
        size, "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          // Sends at most 1 MiB per call; httplib calls again with a higher offset until `size`
          // bytes are out. `pread` takes that offset directly, so no file position has to be kept
          // between calls.
          std::string buf(std::min<size_t>(length, 1 << 20), '\0');
          ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
          // A read error or an early end of file returns false, which ends the transfer.
          if (n <= 0) return false;
          return sink.write(buf.data(), static_cast<size_t>(n));
        },
        [fd](bool) { ::close(fd); });
  });
  server.start();

  nolvo::testing::TableResolver resolver;
  resolver.add("bench.test", {{nolvo::IpAddress{nolvo::Ipv4Address{0x7F000001}}}});
  nolvo::testing::LoopbackAddressPolicy policy;
  const std::string url = server.url_for("bench.test", "/file");

  // Builds a new client and request for each round, before the clock starts, so only the download
  // call is timed.
  auto ours = [&] {
    ext::DownloadRequest r;
    r.client = *ext::build_extension_http_client(ext::ForTesting{}, resolver, policy, "");
    r.candidates.primary = *nolvo::url::parse(url);
    r.destination = dir + "/ours.bin";
    r.response_label = "binary response";
    r.what = "bench";
    r.limit = size;
    // Puts the digest check inside the timed call, to match the `sha256sum` that the other side
    // runs.
    r.integrity = "sha256:" + digest;
    auto start = Clock::now();
    auto result = ext::download_with_progress(r);
    double s = seconds_since(start);
    if (!result) std::fprintf(stderr, "ours failed: %s\n", result.error().message.c_str());
    return s;
  };
  // With `&&`, hashing starts only after curl succeeds, and the shell's status covers both steps.
  const std::string curl = "curl -s -o " + dir + "/curl.bin " + server.url("/file") + " && sha256sum " + dir +
                           "/curl.bin > /dev/null";
  auto theirs = [&] {
    auto start = Clock::now();
    if (std::system(curl.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
    return seconds_since(start);
  };

  double best_ours = 1e9, best_curl = 1e9;
  for (int round = 0; round < 2; ++round) {
    best_ours = std::min(best_ours, ours());
    best_curl = std::min(best_curl, theirs());
  }
  // For example, 0.60 s against 0.50 s gives 1.20, which just meets the goal.
  std::printf("%zu MiB: ours %.3f s, curl + sha256sum %.3f s, ratio %.2f (goal <= 1.2)\n", mib, best_ours, best_curl,
              best_ours / best_curl);
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
