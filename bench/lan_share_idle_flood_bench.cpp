// A folder share under a flood of idle connections from one device, with the usual desktop
// limit of 1,024 descriptors: another process holds N connections to the share on 127.0.0.1
// (half of them silent, half having sent half a request header); meanwhile a fresh curl
// downloads a 16 MiB file several times. Prints each download's time, the share's CPU use
// while the flood is held, and how many of the flood's connections the share has closed.
//
//   lan_share_idle_flood_bench [connections (2000)] [downloads (5)]
//
// Needs curl.

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scoped_folder.hpp"
#include "runtime/runtime.hpp"
#include "src/http_server/server.hpp"
#include "src/lan_share/internal/routes.hpp"

namespace {

namespace stdfs = std::filesystem;

int64_t cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// Forked child: opens `count` connections, reports how many opened, waits for `hold` to close,
// then reports how many the server had closed by then. System calls only.
[[noreturn]] void flood(uint16_t port, int count, int ready, int hold) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static int fds[100000];
  int opened = 0;
  static const char kHalf[] = "GET / HTTP/1.1\r\nHost: x\r\nX-Wait:";
  for (int i = 0; i < count && i < 100000; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      break;
    }
    if (i % 2 == 1) (void)send(fd, kHalf, sizeof kHalf - 1, MSG_NOSIGNAL);
    fds[opened++] = fd;
  }
  (void)write(ready, &opened, sizeof opened);
  char byte;
  (void)read(hold, &byte, 1);
  int ended = 0;
  for (int i = 0; i < opened; ++i) {
    pollfd p{fds[i], POLLIN, 0};
    if (poll(&p, 1, 0) == 1) {
      char b[256];
      const ssize_t n = recv(fds[i], b, sizeof b, MSG_DONTWAIT);
      if (n <= 0) ++ended;
    }
  }
  (void)write(ready, &ended, sizeof ended);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) try {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int connections = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int downloads = argc > 2 ? std::atoi(argv[2]) : 5;

  rlimit desktop{};
  getrlimit(RLIMIT_NOFILE, &desktop);
  desktop.rlim_cur = std::min<rlim_t>(1024, desktop.rlim_max);
  setrlimit(RLIMIT_NOFILE, &desktop);

  // The forked flooder ends with _exit and never removes it.
  const nolvo::bench::ScopedFolder folder = nolvo::bench::ScopedFolder::make_temporary("nolvo-flood");
  const stdfs::path dir = folder.path();
  {
    std::ofstream big(dir / "big.bin", std::ios::binary);
    std::string mib(1 << 20, 'x');
    for (int i = 0; i < 16; ++i) big << mib;
  }
  nolvo::runtime::Runtime rt({.worker_threads = 2});
  auto state = std::make_shared<nolvo::lan_share::LanShareState>();
  state->root = dir.string();
  auto server = nolvo::http_server::Server::start(rt, "127.0.0.1", 0, nolvo::lan_share::build_ftp_share_router(state));
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  const uint16_t port = (*server)->port();

  int ready[2], hold[2];
  if (pipe(ready) != 0 || pipe(hold) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(hold[1]);
    flood(port, connections, ready[1], hold[0]);
  }
  close(ready[1]);
  close(hold[0]);
  int opened = 0;
  if (read(ready[0], &opened, sizeof opened) != sizeof opened) return 1;
  std::printf("flood: %d connections held (descriptor limit %llu)\n", opened,
              static_cast<unsigned long long>(desktop.rlim_cur));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string curl = "curl -s -o /dev/null --max-time 10 -w '%{http_code} %{time_total}' http://127.0.0.1:" +
                           std::to_string(port) + "/files/big.bin";
  double worst = 0;
  for (int i = 0; i < downloads; ++i) {
    FILE* p = popen(curl.c_str(), "r");
    char line[128] = {};
    if (p == nullptr || std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
    if (p != nullptr) pclose(p);
    int status = 0;
    double seconds = 0;
    std::sscanf(line, "%d %lf", &status, &seconds);
    std::printf("download %d: HTTP %d in %.3f s\n", i + 1, status, seconds);
    if (status != 200) seconds = 10;
    worst = std::max(worst, seconds);
  }

  const int64_t before = cpu_us();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = static_cast<double>(cpu_us() - before) / 1e6;
  std::printf("slowest download: %.3f s\nCPU while the flood is held: %.1f%% of one core\n", worst, 100 * cpu / wall);

  close(hold[1]);
  int ended = 0;
  if (read(ready[0], &ended, sizeof ended) == sizeof ended) {
    std::printf("flood connections closed by the share meanwhile: %d of %d\n", ended, opened);
  }
  waitpid(child, nullptr, 0);
  (*server)->stop();
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
