#include "src/http_server/server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <condition_variable>
#include <list>
#include <mutex>

#include "runtime/run_blocking.hpp"
#include "runtime/runtime.hpp"
#include "src/http_server/internal/connection.hpp"

namespace nolvo::http_server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Lane = asio::any_io_executor;

// Lives on one of the runtime's lanes: what it does runs one handler at a time, on one thread.
struct Connection {
  Connection(Lane l, tcp::socket s) : lane(l), socket(std::move(s)) {}
  Lane lane;
  tcp::socket socket;
  ConnectionControl control;

  void close() {  // on the lane
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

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
        acceptor(acceptor_strand) {}

  runtime::Runtime& runtime;
  asio::io_context::executor_type executor;
  std::shared_ptr<const Router> router;
  std::shared_ptr<asio::ssl::context> tls;  // null: plain HTTP
  Strand acceptor_strand;
  tcp::acceptor acceptor;
  uint16_t port = 0;
  size_t next_lane = 0;  // on the acceptor's strand

  std::mutex mutex;  // guards the fields below
  std::condition_variable ended;
  std::list<std::shared_ptr<Connection>> connections;
  size_t tasks = 0;  // the accept loop and every connection task
  bool stopping = false;

  void task_ended() {
    std::lock_guard lock(mutex);
    if (--tasks == 0) ended.notify_all();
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
      continue;  // a connection lost before it was accepted, or no descriptors left
    }
    auto connection = std::make_shared<Connection>(lane, std::move(socket));
    boost::system::error_code ignored;
    connection->socket.set_option(tcp::no_delay(true), ignored);
    {
      std::lock_guard lock(state->mutex);
      if (state->stopping) co_return;
      state->connections.push_back(connection);
      ++state->tasks;
    }
    auto serve = [](std::shared_ptr<Server::State> s, std::shared_ptr<Connection> c) -> runtime::Task<void> {
      if (s->tls) {
        asio::ssl::stream<tcp::socket&> stream(c->socket, *s->tls);
        boost::system::error_code ec;
        c->control.idle = true;  // a stop closes a connection still in its handshake at once
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        c->control.idle = false;
        if (!ec) co_await serve_connection(stream, *s->router, c->control);
      } else {
        co_await serve_connection(c->socket, *s->router, c->control);
      }
      c->control.idle = true;  // a stop closes a lingering connection at once
      if (!c->control.stopping) co_await linger(*c);
      c->close();
    };
    asio::co_spawn(connection->lane, serve(state, connection), [state, connection](std::exception_ptr) {
      {
        std::lock_guard lock(state->mutex);
        state->connections.remove(connection);
      }
      state->task_ended();
    });
  }
}

}  // namespace

Result<std::unique_ptr<Server>> Server::start(runtime::Runtime& rt, std::string_view address, uint16_t port,
                                              std::shared_ptr<const Router> router,
                                              std::shared_ptr<asio::ssl::context> tls) {
  auto state = std::make_shared<State>(rt, std::move(router));
  state->tls = std::move(tls);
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
  state->tasks = 1;
  asio::co_spawn(state->acceptor_strand, accept_loop(state), [state](std::exception_ptr) { state->task_ended(); });
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::~Server() { stop(); }

uint16_t Server::port() const { return state_->port; }

void Server::stop(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::shared_ptr<State> state = state_;
  std::unique_lock lock(state->mutex);
  if (!state->stopping) {
    state->stopping = true;
    asio::post(state->acceptor_strand, [state] {
      boost::system::error_code ignored;
      state->acceptor.close(ignored);
    });
    for (const auto& c : state->connections) {
      asio::post(c->lane, [c] {
        c->control.stopping = true;
        if (c->control.idle) c->close();
      });
    }
  }
  if (!state->ended.wait_until(lock, until, [&] { return state->tasks == 0; })) {
    for (const auto& c : state->connections) asio::post(c->lane, [c] { c->close(); });
    state->ended.wait(lock, [&] { return state->tasks == 0; });
  }
}

runtime::Task<void> Server::shutdown(std::chrono::milliseconds deadline) {
  auto job = [this, deadline] { stop(deadline); };
  (void)co_await runtime::run_blocking(std::move(job));
}

}  // namespace nolvo::http_server
