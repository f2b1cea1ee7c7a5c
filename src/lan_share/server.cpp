#include "src/lan_share/server.hpp"

#include <atomic>
#include <chrono>
#include <utility>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/no_destructor.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/wake.hpp"
#include "src/http_server/server.hpp"
#include "src/lan_share/internal/mdns.hpp"
#include "src/lan_share/internal/routes.hpp"
#include "src/lan_share/internal/tls.hpp"
#include "src/lan_share/internal/upload_temps.hpp"

namespace nolvo::lan_share {
namespace {

// Both servers close what is still open this long after a stop began.
constexpr std::chrono::milliseconds kStopDeadline{2000};
constexpr std::chrono::milliseconds kStopPause{50};

struct RunningLanShare {
  std::unique_ptr<MdnsDaemon> mdns_daemon;     // null when the advertisement failed
  std::unique_ptr<http_server::Server> http;   // listener, connections and shutdown signal
  std::unique_ptr<http_server::Server> https;  // null when no HTTPS server runs
};

// The one running share. A start holds `lock` from its stop to its store; a stop holds it for
// its whole sequence.
struct Slot {
  runtime::Semaphore lock{1};
  std::optional<RunningLanShare> share;  // guarded by lock
  std::atomic<bool> running{false};      // share.has_value(), readable without the lock
};

// Never destroyed: an exit stop may still run while static destructors do.
Slot& slot() {
  static NoDestructor<Slot> instance;
  return instance.get();
}

runtime::Runtime& current_runtime() {
  runtime::Runtime* rt = runtime::Runtime::current();
  return rt != nullptr ? *rt : runtime::runtime();
}

// A server's stop running on the blocking pool while the stopping task goes on.
struct PendingStop {
  Mutex mutex;  // guards done and waker
  bool done NOLVO_GUARDED_BY(mutex) = false;
  std::optional<runtime::Waker> waker NOLVO_GUARDED_BY(mutex);
};

std::shared_ptr<PendingStop> begin_stop(std::unique_ptr<http_server::Server> server) {
  auto pending = std::make_shared<PendingStop>();
  current_runtime().blocking_pool().submit([pending, server = std::move(server)](bool run) mutable {
    // A pool that shut down means the process is ending; the server is left to it.
    if (run) {
      server->stop(kStopDeadline);
      server.reset();
    } else {
      (void)server.release();
    }
    std::optional<runtime::Waker> waker;
    {
      MutexLock lock(&pending->mutex);
      pending->done = true;
      waker = std::move(pending->waker);
    }
    if (waker) (*waker)();
  });
  return pending;
}

runtime::Task<void> finish(std::shared_ptr<PendingStop> pending) {
  // Captures a plain pointer: the frame keeps `pending` (g++ 12 mishandles lambdas with owning
  // captures written inside a co_await).
  auto park = [p = pending.get()](runtime::Waker wake) {
    MutexLock lock(&p->mutex);
    if (!p->done) {
      p->waker = std::move(wake);
      return;
    }
    lock.unlock();
    wake();
  };
  co_await runtime::suspend_until_woken(std::move(park));
}

// The stop sequence. Requires: the caller holds the slot's lock.
runtime::Task<void> stop_locked(Slot& s) {
  std::optional<RunningLanShare> share = std::exchange(s.share, std::nullopt);
  s.running = false;
  if (!share) co_return;
  std::shared_ptr<PendingStop> http = begin_stop(std::move(share->http));
  std::shared_ptr<PendingStop> https;
  if (share->https) https = begin_stop(std::move(share->https));
  if (share->mdns_daemon) unregister_lan_share_mdns(*share->mdns_daemon);
  co_await finish(std::move(http));
  if (https) co_await finish(std::move(https));
  co_await runtime::sleep_for(kStopPause);
}

// Steps that read the file system and the network interfaces, run on the blocking pool.
struct Checked {
  BuiltShare share;
  Ipv4Address address;
  uint16_t http_port = 0;
};

Result<Checked> check_share(const std::string& path, const std::string& mode,
                            const std::optional<std::vector<std::string>>& hub_paths, const LanShareEnv& env) {
  auto state = resolve_share_source(path, mode, hub_paths);
  if (!state) return forward_error(state);
  auto address = env.lan_address ? env.lan_address() : pick_lan_ipv4_address();
  if (!address) return forward_error(address);
  auto port = find_free_port(kPreferredHttpPort, {}, env.port_probe ? env.port_probe : platform::tcp_port_free);
  if (!port) return forward_error(port);
  auto meta = platform::fs().metadata((*state)->root, platform::Follow::kYes);
  std::shared_ptr<const LanShareState> shared = std::move(*state);
  auto router = choose_lan_share_router(mode, shared, meta && meta->is_dir());
  if (!router) return forward_error(router);
  // What an upload into this folder left when the program ended mid-way.
  if (!shared->hub_files && meta && meta->is_dir()) remove_stale_upload_temps(shared->root);
  return Checked{BuiltShare{std::move(shared), std::move(*router)}, *address, *port};
}

}  // namespace

OrderedJson to_json(const LanShareServerInfo& info) {
  OrderedJson j;
  j["address"] = info.address;
  j["mdns_address"] = info.mdns_address ? OrderedJson(*info.mdns_address) : OrderedJson(nullptr);
  j["ios_address"] = info.ios_address ? OrderedJson(*info.ios_address) : OrderedJson(nullptr);
  return j;
}

runtime::Task<Result<LanShareServerInfo>> start_lan_share(std::string path, std::string mode,
                                                         std::optional<std::vector<std::string>> hub_paths,
                                                         LanShareEnv env) {
  Slot& s = slot();
  runtime::Semaphore::Permit permit = co_await s.lock.acquire();
  co_await stop_locked(s);

  auto check = [&path, &mode, &hub_paths, &env] { return check_share(path, mode, hub_paths, env); };
  Result<Result<Checked>> checked = co_await runtime::run_blocking(std::move(check));
  if (!checked) co_return forward_error(checked);
  if (!*checked) co_return forward_error(*checked);
  Checked c = std::move(**checked);
  runtime::Runtime& rt = current_runtime();

  RunningLanShare share;
  auto http = http_server::Server::start(rt, "0.0.0.0", c.http_port, c.share.router);
  if (!http) {
    co_return fail("Failed to bind HTTP port " + std::to_string(c.http_port) + ": " + http.error().message);
  }
  share.http = std::move(*http);

  std::optional<uint16_t> https_port;
  const uint16_t excluded[1] = {c.http_port};
  auto probe = env.port_probe ? env.port_probe : PortProbe(platform::tcp_port_free);
  auto find_https = [&excluded, &probe] { return find_free_port(kPreferredHttpsPort, excluded, probe); };
  if (auto found = co_await runtime::run_blocking(std::move(find_https)); found && *found) https_port = **found;
  if (https_port) {
    auto tls = co_await build_lan_share_tls_config(c.address);
    if (!tls) {
      log::warn(kServerLogTarget, "TLS setup failed (HTTP still works): {}", tls.error().message);
      https_port.reset();
    } else {
      // A bind failure leaves the share on HTTP alone, without a report.
      auto https = http_server::Server::start(rt, "0.0.0.0", *https_port, c.share.router, std::move(*tls));
      if (https) share.https = std::move(*https);
    }
  }

  auto mdns = register_lan_share_mdns(rt, c.http_port, c.address, env.mdns_port);
  if (mdns) {
    share.mdns_daemon = std::move(*mdns);
  } else {
    log::warn(kServerLogTarget, "mDNS registration failed (sharing still works via IP): {}", mdns.error().message);
  }

  LanShareServerInfo info;
  const std::string host = share.mdns_daemon ? mdns_host_name() : to_string(c.address);
  if (share.mdns_daemon) info.mdns_address = format_mdns_share_address(host, c.http_port);
  if (https_port) info.ios_address = format_https_share_address(host, *https_port);
  info.address = format_http_share_address(c.address, c.http_port);

  s.share = std::move(share);
  s.running = true;
  co_return info;
}

runtime::Task<void> stop_lan_share_server() {
  Slot& s = slot();
  runtime::Semaphore::Permit permit = co_await s.lock.acquire();
  co_await stop_locked(s);
}

void spawn_stop_lan_share_on_exit() { runtime::spawn_detached(stop_lan_share_server()); }

bool lan_share_running() { return slot().running; }

}  // namespace nolvo::lan_share
