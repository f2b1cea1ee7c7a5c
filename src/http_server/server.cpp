#include "src/http_server/server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <algorithm>
#include <list>

#include "base/mutex.hpp"
#include "platform/descriptors.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "src/http_server/internal/connection.hpp"

namespace nolvo::http_server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Lane = asio::any_io_executor;

using Clock = std::chrono::steady_clock;

// Lives on one of the runtime's lanes: what it does runs one handler at a time, on one thread.
struct Connection {
  Connection(Lane l, tcp::socket s, asio::ip::address from) : lane(l), socket(std::move(s)), peer(from), watchdog(l) {}
  Lane lane;
  tcp::socket socket;
  const asio::ip::address peer;
  asio::steady_timer watchdog;  // closes the connection when control.deadline passes
  Clock::duration recheck{};    // how often the watchdog looks while no deadline is set
  ConnectionControl control;
  bool ended = false;               // the connection's task is over
  std::atomic<bool> evicted{false};  // chosen to give way to a new connection (accept loop's side)

  void close() {  // on the lane
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

// On the lane, until the connection's task ends.
void watch(const std::shared_ptr<Connection>& c) {
  ConnectionControl& control = c->control;
  const Clock::time_point now = Clock::now();
  if (control.deadline <= now) {
    c->close();  // whatever waits on the peer ends with an error, and the task with it
    return;
  }
  control.watched = control.deadline == Clock::time_point::max() ? now + c->recheck : control.deadline;
  c->watchdog.expires_at(control.watched);
  c->watchdog.async_wait([c](boost::system::error_code) {
    if (!c->ended) watch(c);
  });
}

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// A connection the caps leave no room for. Plain HTTP gets a short answer the peer can show.
void refuse(tcp::socket& socket, bool tls) {
  boost::system::error_code ignored;
  if (!tls) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 21\r\n"
        "Retry-After: 5\r\nConnection: close\r\n\r\nToo many connections\n";
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(kBusy.data(), kBusy.size()), ignored);
  }
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Ends a connection without losing the last response: unread request bytes would make the
// system answer with a reset that can discard that response at the peer, so the send side is
// shut and what still arrives is read and dropped for a short while.
runtime::Task<void> linger(Connection& c) {
  boost::system::error_code ec;
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  asio::steady_timer timer(c.lane, std::chrono::milliseconds(500));
  timer.async_wait([&c](boost::system::error_code e) {
    boost::system::error_code ignored;
    if (!e) c.socket.cancel(ignored);
  });
  char sink[16 * 1024];
  size_t total = 0;
  while (total < (1u << 20)) {
    const size_t n =
        co_await c.socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    total += n;
  }
  timer.cancel();
}

}  // namespace

struct Server::State {
  State(runtime::Runtime& rt, std::shared_ptr<const Router> r)
      : runtime(rt),
        executor(rt.executor()),
        router(std::move(r)),
        acceptor_strand(asio::make_strand(executor)),
        acceptor(acceptor_strand),
        pause(acceptor_strand) {}

  runtime::Runtime& runtime;
  asio::io_context::executor_type executor;
  std::shared_ptr<const Router> router;
  std::shared_ptr<asio::ssl::context> tls;  // null: plain HTTP
  ServerLimits limits;                      // max_connections resolved
  Strand acceptor_strand;
  tcp::acceptor acceptor;
  asio::steady_timer pause;  // on the acceptor's strand: the wait after accept ran out of descriptors
  uint16_t port = 0;
  size_t next_lane = 0;  // on the acceptor's strand

  Mutex mutex;  // guards the fields below
  CondVar ended;
  std::list<std::shared_ptr<Connection>> connections NOLVO_GUARDED_BY(mutex);
  size_t tasks NOLVO_GUARDED_BY(mutex) = 0;  // the accept loop and every connection task
  bool stopping NOLVO_GUARDED_BY(mutex) = false;

  void task_ended() {
    MutexLock lock(&mutex);
    if (--tasks == 0) ended.notify_all();
  }

  // Makes room for a connection from `peer` under the caps: closes the oldest idle connection
  // of that peer when it has its share, else the oldest idle one of all when the server is
  // full. False when no idle connection can give way. With no `peer`, the oldest idle one goes
  // (to free a descriptor). A connection that turns busy before its lane closes it stays, so
  // the caps can be passed by the few that do.
  bool make_room(const asio::ip::address* peer) {
    MutexLock lock(&mutex);
    size_t total = 0, from_peer = 0;
    for (const auto& c : connections) {
      if (c->evicted) continue;
      ++total;
      if (peer != nullptr && c->peer == *peer) ++from_peer;
    }
    std::shared_ptr<Connection> victim;
    auto oldest_idle = [&](bool same_peer) {
      mutex.assert_held();
      for (const auto& c : connections) {
        if (!c->evicted && c->control.idle && (!same_peer || c->peer == *peer)) return c;
      }
      return std::shared_ptr<Connection>();
    };
    if (peer == nullptr) {
      victim = oldest_idle(false);
    } else if (from_peer >= limits.max_per_peer) {
      victim = oldest_idle(true);
    } else if (total >= limits.max_connections) {
      victim = oldest_idle(false);
    } else {
      return true;
    }
    if (!victim) return false;
    victim->evicted = true;
    asio::post(victim->lane, [victim] {
      if (victim->control.idle) {
        victim->close();
      } else {
        victim->evicted = false;
      }
    });
    return true;
  }
};

namespace {

runtime::Task<void> accept_loop(std::shared_ptr<Server::State> state) {
  for (;;) {
    // Connections take the lanes in turn.
    const Lane lane = state->runtime.lane(state->next_lane++);
    boost::system::error_code ec;
    tcp::socket socket = co_await state->acceptor.async_accept(lane, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
      if (out_of_descriptors(ec)) {
        // The connection stays in the backlog and accept would fail again at once: give an
        // idle connection's descriptor back and wait before the next try instead of spinning.
        state->make_room(nullptr);
        state->pause.expires_after(state->limits.accept_pause);
        co_await state->pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!state->acceptor.is_open()) co_return;
      }
      continue;  // else a connection lost before it was accepted
    }
    boost::system::error_code ignored;
    const tcp::endpoint remote = socket.remote_endpoint(ignored);
    if (ignored) continue;  // already gone
    const asio::ip::address peer = remote.address();
    if (!state->make_room(&peer)) {
      refuse(socket, state->tls != nullptr);
      continue;
    }
    auto connection = std::make_shared<Connection>(lane, std::move(socket), peer);
    connection->socket.set_option(tcp::no_delay(true), ignored);
    const ServerLimits& limits = state->limits;
    ConnectionControl& control = connection->control;
    control.header_timeout = limits.header_timeout;
    control.idle_timeout = limits.idle_timeout;
    control.stall_timeout = limits.stall_timeout;
    connection->recheck = std::max({limits.handshake_timeout, limits.header_timeout, limits.idle_timeout,
                                    limits.stall_timeout});
    // A plain pointer: the connection owns its control.
    control.rewatch = [c = connection.get()] { c->watchdog.cancel(); };
    control.idle = true;  // until it asks for something, it may give way to a new connection
    {
      MutexLock lock(&state->mutex);
      if (state->stopping) co_return;
      state->connections.push_back(connection);
      ++state->tasks;
    }
    auto serve = [](std::shared_ptr<Server::State> s, std::shared_ptr<Connection> c) -> runtime::Task<void> {
      watch(c);
      if (s->tls) {
        asio::ssl::stream<tcp::socket&> stream(c->socket, *s->tls);
        boost::system::error_code ec;
        c->control.idle = true;  // a stop closes a connection still in its handshake at once
        c->control.expire_after(s->limits.handshake_timeout);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        c->control.no_deadline();
        c->control.idle = false;
        if (!ec) co_await serve_connection(stream, *s->router, c->control);
      } else {
        co_await serve_connection(c->socket, *s->router, c->control);
      }
      c->control.idle = true;  // a stop closes a lingering connection at once
      if (!c->control.stopping) co_await linger(*c);
      c->close();
      c->ended = true;
      c->control.rewatch = nullptr;
      c->watchdog.cancel();
    };
    asio::co_spawn(connection->lane, serve(state, connection), [state, connection](std::exception_ptr) {
      {
        MutexLock lock(&state->mutex);
        state->connections.remove(connection);
      }
      state->task_ended();
    });
  }
}

}  // namespace

Result<std::unique_ptr<Server>> Server::start(runtime::Runtime& rt, std::string_view address, uint16_t port,
                                              std::shared_ptr<const Router> router,
                                              std::shared_ptr<asio::ssl::context> tls, ServerLimits limits) {
  auto state = std::make_shared<State>(rt, std::move(router));
  state->tls = std::move(tls);
  if (limits.max_connections == 0) {
    // Each busy connection may hold a file open too, and HTTP and HTTPS share the limit.
    limits.max_connections = std::clamp<uint64_t>(platform::descriptor_limit() / 4, 64, 4096);
  }
  limits.max_per_peer = std::max<size_t>(limits.max_per_peer, 1);
  state->limits = limits;
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(std::string(address), ec);
  if (ec) return fail(ec.message());
  const tcp::endpoint endpoint(ip, port);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  state->port = state->acceptor.local_endpoint().port();
  {
    MutexLock lock(&state->mutex);  // not shared yet; the analysis asks for it all the same
    state->tasks = 1;
  }
  asio::co_spawn(state->acceptor_strand, accept_loop(state), [state](std::exception_ptr) { state->task_ended(); });
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::~Server() { stop(); }

uint16_t Server::port() const { return state_->port; }

void Server::stop(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::shared_ptr<State> state = state_;
  MutexLock lock(&state->mutex);
  if (!state->stopping) {
    state->stopping = true;
    asio::post(state->acceptor_strand, [state] {
      boost::system::error_code ignored;
      state->acceptor.close(ignored);
      state->pause.cancel();
    });
    for (const auto& c : state->connections) {
      asio::post(c->lane, [c] {
        c->control.stopping = true;
        if (c->control.idle) c->close();
      });
    }
  }
  while (state->tasks != 0 && state->ended.wait_until(lock, until) != std::cv_status::timeout) {
  }
  if (state->tasks != 0) {
    for (const auto& c : state->connections) asio::post(c->lane, [c] { c->close(); });
    while (state->tasks != 0) state->ended.wait(lock);
  }
}

runtime::Task<void> Server::shutdown(std::chrono::milliseconds deadline) {
  auto job = [this, deadline] { stop(deadline); };
  (void)co_await runtime::run_blocking(std::move(job));
}

}  // namespace nolvo::http_server
