// Runs inside testing/netns/run_in_netns.sh with testdata/netns_hosts bound over /etc/hosts (see
// CMakeLists.txt): the real download client against internal URLs, names and redirects, while
// trap listeners on every local address count the connections that reach them. The public host
// is 93.184.215.14 on the loopback device of the namespace. Skipped when started any other way.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "src/background_media/background_media.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::background_media {
namespace {

constexpr const char* kPublicAddress = "93.184.215.14";
constexpr int kPublicPort = 8000;
// Internal addresses the namespace holds besides 127.0.0.0/8 and ::1; the traps listen on all.
constexpr const char* kInternalAddresses[] = {"10.1.2.3", "169.254.169.254", "100.64.0.1", "192.168.1.1",
                                              "172.16.0.1"};
constexpr int kTrapPorts[] = {80, 443, 8080};

template <class T>
T run(runtime::Task<T> task) {
  return runtime::runtime().block_on(std::move(task));
}

std::string shown(const Result<std::string>& r) { return r ? "ok: " + *r : "error: " + r.error().message; }

// A listener that accepts, counts, answers every request with `reply` and closes.
class Listener {
 public:
  Listener(int family, const std::string& address, int port, std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = -1;
    if (family == AF_INET6) {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ok_ = bound == 0 && ::listen(fd_, 64) == 0 && ::pipe2(stop_, O_CLOEXEC) == 0;
    if (ok_) thread_ = std::thread([this] { loop(); });
  }
  ~Listener() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return ok_; }
  int connections() const { return connections_; }

 private:
  void loop() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      // The head of the request, then the answer; nothing here waits longer than a second.
      pollfd in{client, POLLIN, 0};
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && ::poll(&in, 1, 1000) > 0) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      std::string reply = reply_;
      // "GET /r/301?to=URL": a redirect with that status to URL.
      const size_t path = head.find(' ') + 1;
      const std::string target = head.substr(path, head.find(' ', path) - path);
      if (target.starts_with("/r/") && target.find("?to=") != std::string::npos) {
        const std::string status = target.substr(3, 3);
        const std::string to = target.substr(target.find("?to=") + 4);
        reply = "HTTP/1.1 " + status + " Moved\r\nLocation: " + to +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
      (void)!::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }

  std::string reply_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  bool ok_ = false;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

std::string ok_reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class BackgroundMediaNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("NOLVO_NETNS_PEER_PID") == nullptr) GTEST_SKIP() << "not inside the test network namespace";
    static const bool configured = [] {
      bool ok = std::system((std::string("ip addr add ") + kPublicAddress + "/32 dev lo").c_str()) == 0;
      for (const char* address : kInternalAddresses) {
        ok = std::system((std::string("ip addr add ") + address + "/32 dev lo").c_str()) == 0 && ok;
      }
      return ok;
    }();
    ASSERT_TRUE(configured);
    for (int port : kTrapPorts) {
      traps_.push_back(std::make_unique<Listener>(AF_INET, "0.0.0.0", port, ok_reply("internal")));
      traps_.push_back(std::make_unique<Listener>(AF_INET6, "::", port, ok_reply("internal")));
    }
    for (const auto& trap : traps_) ASSERT_TRUE(trap->ok());
    public_ = std::make_unique<Listener>(AF_INET, kPublicAddress, kPublicPort, ok_reply("picture"));
    ASSERT_TRUE(public_->ok());
  }

  int trapped() const {
    int n = 0;
    for (const auto& trap : traps_) n += trap->connections();
    return n;
  }

  // Both commands with `url`, each into a fresh folder: the two answers.
  std::pair<std::string, std::string> fetch_both(const std::string& url) {
    const std::string folder = dir_ / ("f" + std::to_string(++n_));
    return {shown(run(download_url_to_path(url, folder + "/a/x.jpg"))),
            shown(run(resolve_background_source_to_cache(url, folder + "/b", "x.jpg")))};
  }

  testing::TempDir dir_;
  int n_ = 0;
  std::vector<std::unique_ptr<Listener>> traps_;
  std::unique_ptr<Listener> public_;
};

// Internal targets as the URL gives them, behind names, and at the end of redirects.
const std::vector<std::string>& internal_urls() {
  static const std::vector<std::string> urls = {
      "http://127.0.0.1/", "http://127.0.0.2:8080/", "http://127.1/", "http://localhost/", "http://localhost./",
      "http://LOCALHOST:8080/", "http://10.1.2.3/", "http://169.254.169.254/latest/meta-data/",
      "http://100.64.0.1/", "http://192.168.1.1/", "http://172.16.0.1/", "http://0.0.0.0/", "http://0/",
      "http://[::]/", "http://[::1]/", "http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]:8080/",
      "http://[::ffff:a9fe:a9fe]/", "http://[::127.0.0.1]/", "http://2130706433/", "http://017700000001/",
      "http://0x7f000001/", "http://0x7f.1/", "http://0177.0.0.1/", "http://0xa9.0xfe.0xa9.0xfe/",
      "http://127.0.0.1./", "http://127.0.0.1%2e/", "https://127.0.0.1/", "https://10.1.2.3:443/",
      "http://public.test@127.0.0.1/", "http://user:pw@10.1.2.3:8080/", "http://93.184.215.14:8000@127.0.0.1/",
      "http://inside.test/", "http://meta.test/latest/",
      "http://v6inside.test/", "http://mixed.test:8000/img", "http://metadata.google.internal/",
  };
  return urls;
}

TEST_F(BackgroundMediaNetns, InternalTargetsGetNoConnection) {
  const std::string public_base = std::string("http://") + kPublicAddress + ":" + std::to_string(kPublicPort);
  std::vector<std::string> urls = internal_urls();
  const size_t direct = urls.size();
  // Every internal URL behind a redirect from the public host, with each redirect status.
  const char* statuses[] = {"301", "302", "303", "307", "308"};
  for (size_t i = 0; i < direct; ++i) urls.push_back(public_base + "/r/" + statuses[i % 5] + "?to=" + urls[i]);
  // Two-hop chains: public, public again, then inside; and a scheme-relative Location.
  for (size_t i = 0; i < direct; i += 3) {
    urls.push_back(public_base + "/r/302?to=" + public_base + "/r/307?to=" + urls[i]);
  }
  urls.push_back(public_base + "/r/302?to=//127.0.0.1/");
  urls.push_back("http://public.test:8000/r/302?to=http://inside.test/");

  for (const std::string& url : urls) {
    auto [to_path, to_cache] = fetch_both(url);
    EXPECT_TRUE(to_path.starts_with("error: ")) << url << " " << to_path;
    EXPECT_TRUE(to_cache.starts_with("error: ")) << url << " " << to_cache;
  }
  EXPECT_EQ(trapped(), 0);
  EXPECT_GT(public_->connections(), 0);
  // Nothing was written for any of them.
  for (int i = 1; i <= n_; ++i) {
    for (const char* sub : {"/a", "/b"}) {
      const std::string folder = dir_ / ("f" + std::to_string(i)) + sub;
      if (std::filesystem::exists(folder)) {
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
      }
    }
  }
}

TEST_F(BackgroundMediaNetns, RefusalsCarryTheGuardsText) {
  const std::string blocked = "Access denied: target host is not allowed";
  const std::string public_base = std::string("http://") + kPublicAddress + ":" + std::to_string(kPublicPort);
  const std::pair<std::string, std::string> cases[] = {
      {"http://169.254.169.254/latest/meta-data/", blocked},
      {"http://[::ffff:127.0.0.1]/", blocked},
      {"http://inside.test/", "Failed to download: " + blocked},
      {public_base + "/r/302?to=http://10.1.2.3/", "Failed to download: " + blocked},
  };
  for (const auto& [url, text] : cases) {
    auto [to_path, to_cache] = fetch_both(url);
    EXPECT_EQ(to_path, "error: " + text) << url;
    EXPECT_EQ(to_cache, "error: " + text) << url;
  }
  EXPECT_EQ(trapped(), 0);
}

TEST_F(BackgroundMediaNetns, PublicTargetsStillDownload) {
  const std::string urls[] = {std::string("http://") + kPublicAddress + ":8000/img", "http://public.test:8000/img",
                              "http://public.test:8000/r/302?to=http://93.184.215.14:8000/img"};
  for (const std::string& url : urls) {
    auto [to_path, to_cache] = fetch_both(url);
    const std::string folder = dir_ / ("f" + std::to_string(n_));
    EXPECT_EQ(to_path, "ok: " + folder + "/a/x.jpg") << url;
    EXPECT_EQ(to_cache, "ok: " + folder + "/b/x.jpg") << url;
    EXPECT_EQ(testing::read_file(folder + "/a/x.jpg"), "picture");
    EXPECT_EQ(testing::read_file(folder + "/b/x.jpg"), "picture");
  }
  EXPECT_EQ(trapped(), 0);
}

}  // namespace
}  // namespace nolvo::background_media
