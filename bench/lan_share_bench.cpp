// The LAN share's file serving against nginx on 127.0.0.1, both driven by wrk: 1,000 files of
// 1 KiB asked at random (requests per second), and random single 1 MiB ranges of a 256 MiB file
// (MB per second, through our 4,096-byte chunks). nginx runs with as many workers as our
// runtime has IO threads and no access log.
//
//   lan_share_bench [seconds per run (10)] [IO threads (2)] [wrk connections (32)]
//
// Needs the Debian packages nginx-light and wrk (its own service stays unused).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "bench/scoped_folder.hpp"
#include "runtime/runtime.hpp"
#include "src/http_server/server.hpp"
#include "src/lan_share/internal/routes.hpp"

// Writes the test files and two wrk scripts into a temporary folder, then serves that folder from
// our server inside this process and from nginx as a child process. wrk runs against one server at
// a time, and its printed rates are parsed into the ratios shown at the end. The files must exist
// before the servers are asked for them, and nginx must have ended before the folder is removed.
// Missing a goal does not change the exit status; the goals are just printed beside the ratios.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;

// Keep this a multiple of 1 MiB: make_files writes whole blocks of that size, and the range script
// derives its highest offset from this value.
constexpr uint64_t kBigSize = uint64_t{256} << 20;

void make_files(const std::string& data) {
  stdfs::create_directories(data + "/small");
  std::mt19937_64 rng(7);
  std::string block(1024, '\0');
  for (int i = 0; i < 1000; ++i) {
    for (char& c : block) c = static_cast<char>(rng());
    // The temporary stream closes at the end of the statement, so the file is completely written
    // before the next one starts.
    std::ofstream(data + "/small/f" + std::to_string(i) + ".bin", std::ios::binary) << block;
  }
  std::string mib(1 << 20, '\0');
  for (char& c : mib) c = static_cast<char>(rng());
  std::ofstream big(data + "/big.bin", std::ios::binary);
  // Writes the same random mebibyte 256 times, which spares drawing random bytes for the whole
  // file.
  for (uint64_t at = 0; at < kBigSize; at += mib.size())
    big.write(mib.data(), static_cast<std::streamsize>(mib.size()));
}

uint16_t free_port() {
  namespace asio = boost::asio;
  asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes on return, which releases the
  // port for nginx, so call this shortly before starting it.
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Returns the process id, or 0 if the process could not be spawned. Success does not yet mean that
// nginx accepts connections, hence the pause in main.
pid_t start_nginx(const std::string& dir, const std::string& data, uint16_t port, size_t workers) {
  const std::string conf = dir + "/nginx.conf";
  // Started as root, nginx would run its workers as another user, who may not be able to read the
  // temporary folder. "daemon off" keeps the spawned process as the master, so the returned id is
  // the one to signal and wait for. The pid, log and temp paths all point into dir, which keeps
  // them out of the system's folders.
  std::ofstream(conf) << (geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes " << workers
                      << ";\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
                      << "events { worker_connections 4096; }\n"
                      << "http {\n  access_log off;\n  client_body_temp_path " << dir << "/body;\n"
                      << "  proxy_temp_path " << dir << "/proxy;\n  fastcgi_temp_path " << dir << "/fastcgi;\n"
                      << "  uwsgi_temp_path " << dir << "/uwsgi;\n  scgi_temp_path " << dir << "/scgi;\n"
                      << "  server {\n    listen 127.0.0.1:" << port << ";\n    location /files/ { alias " << data
                      << "/; }\n  }\n}\n";
  // argv needs writable char pointers, so the two paths are copied into local strings that last
  // until the spawn.
  std::string p = dir, c = conf;
  char* argv[] = {
      const_cast<char*>("nginx"), const_cast<char*>("-p"), p.data(), const_cast<char*>("-c"), c.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv, environ) != 0) return 0;
  return pid;
}

// Both values stay 0 when wrk's output lacks the matching line.
struct WrkResult {
  double requests = 0;  // per second
  double mbytes = 0;    // MB (10^6 bytes) per second
};

WrkResult run_wrk(uint16_t port, const std::string& script, int seconds, int connections) {
  // Errors are merged into the output, so that a failed run can be explained by the text printed
  // below.
  const std::string cmd = "wrk -t2 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) + "s -s " +
                          script + " http://127.0.0.1:" + std::to_string(port) + "/ 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  pclose(out);
  WrkResult r;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) r.requests = std::stod(m[1]);
  if (std::regex_search(text, m, std::regex(R"(Transfer/sec:\s+([0-9.]+)([KMG]?B))"))) {
    double v = std::stod(m[1]);
    const std::string unit = m[2];
    // wrk's units are powers of 1024, while the result is in units of 10^6 bytes: "1.50MB" becomes
    // 1.5 * 1048576 / 1e6, about 1.57.
    const double scale = unit == "GB" ? 1024.0 * 1024 * 1024 : unit == "MB" ? 1024.0 * 1024 : unit == "KB" ? 1024 : 1;
    r.mbytes = v * scale / 1e6;
  }
  if (r.requests == 0) std::fprintf(stderr, "wrk said:\n%s\n", text.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) try {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const size_t threads = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 2;
  const int connections = argc > 3 ? std::atoi(argv[3]) : 32;

  // Declared before the runtime and the server, so it is destroyed after them and the files
  // outlast their use.
  const nolvo::bench::ScopedFolder folder = nolvo::bench::ScopedFolder::make_temporary("lan_share_bench");
  const std::string& dir = folder.path();
  const std::string data = dir + "/data";
  make_files(data);

  const std::string small_lua = dir + "/small.lua", range_lua = dir + "/range.lua";
  // The numbers 0 to 999 match the names make_files gives. The fixed seed makes both servers face
  // the same random sequence.
  std::ofstream(small_lua)
      << "math.randomseed(1)\nrequest = function()\n"
      << "  return wrk.format(\"GET\", \"/files/small/f\" .. math.random(0, 999) .. \".bin\")\nend\n";
  // The highest start is 268435456 - 1048576 = 267386880, whose range ends at 268435455, the
  // file's last byte. So a range is a full 1 MiB and stays inside the file.
  std::ofstream(range_lua) << "math.randomseed(2)\nrequest = function()\n"
                           << "  local first = math.random(0, " << (kBigSize - (1 << 20)) << ")\n"
                           << "  local range = \"bytes=\" .. first .. \"-\" .. (first + 1048575)\n"
                           << "  return wrk.format(\"GET\", \"/files/big.bin\", { Range = range })\nend\n";

  nolvo::runtime::Runtime rt({.worker_threads = threads});
  auto state = std::make_shared<nolvo::lan_share::LanShareState>();
  // nginx maps /files/ to this same folder, so the paths in the scripts fit both servers.
  state->root = data;
  // Port 0 leaves the choice to the system; the port actually bound is read back with port() for
  // the wrk runs.
  auto ours = nolvo::http_server::Server::start(rt, "127.0.0.1", 0, nolvo::lan_share::build_ftp_share_router(state));
  if (!ours) {
    std::fprintf(stderr, "our server: %s\n", ours.error().message.c_str());
    return 1;
  }
  const uint16_t nginx_port = free_port();
  const pid_t nginx = start_nginx(dir, data, nginx_port, threads);
  if (nginx == 0) {
    std::fprintf(stderr, "nginx could not be started (apt-get install nginx-light)\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::printf("%zu IO threads each, wrk -t2 -c%d, %d s per run\n", threads, connections, seconds);
  // The four runs follow one another, so the two servers do not compete for the processor while
  // being measured.
  const WrkResult small_ours = run_wrk((*ours)->port(), small_lua, seconds, connections);
  const WrkResult small_nginx = run_wrk(nginx_port, small_lua, seconds, connections);
  const WrkResult range_ours = run_wrk((*ours)->port(), range_lua, seconds, connections);
  const WrkResult range_nginx = run_wrk(nginx_port, range_lua, seconds, connections);
  std::printf("small files (1 KiB): ours %.0f req/s, nginx %.0f req/s, ratio %.2f (goal >= 0.5)\n", small_ours.requests,
              small_nginx.requests, small_ours.requests / small_nginx.requests);
  std::printf("1 MiB ranges:        ours %.0f MB/s, nginx %.0f MB/s, ratio %.2f (goal >= 0.3)\n", range_ours.mbytes,
              range_nginx.mbytes, range_ours.mbytes / range_nginx.mbytes);

  // SIGQUIT asks nginx to shut down gracefully. Waiting for it reaps the child and makes sure it
  // has let go of its files before the folder is deleted.
  kill(nginx, SIGQUIT);
  waitpid(nginx, nullptr, 0);
  (*ours)->stop();
  return 0;
} catch (const std::exception& error) {
  return nolvo::bench::report_stopped(error);
}
