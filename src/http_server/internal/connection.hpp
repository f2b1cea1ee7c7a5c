#pragma once
// One HTTP/1.1 connection: requests read one after the other (keep-alive), each routed and
// answered. Generic over the stream (a TCP socket, a TLS stream over one); include only where a
// server instantiates it.

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "src/http_server/router.hpp"

namespace nolvo::http_server {

// What the server and a connection task share; touched only on the connection's lane, except
// `idle`, which the accept loop reads to pick a connection it may close for a new one.
struct ConnectionControl {
  using Clock = std::chrono::steady_clock;

  std::atomic<bool> idle = false;  // waiting for a request's header or the TLS handshake
  bool stopping = false;           // the server stops: close once the response in hand is sent

  // How long the peer may keep us waiting: for the first request's header, for a later
  // request's header (keep-alive), and for any progress of a body read or a response write.
  // Waits for the handler or the disk never count.
  std::chrono::milliseconds header_timeout{30000};
  std::chrono::milliseconds idle_timeout{60000};
  std::chrono::milliseconds stall_timeout{60000};

  // The server's watchdog closes the connection once `deadline` passes. It looks again at
  // `watched`; a deadline set before that time calls `rewatch` so it looks sooner.
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point watched = Clock::time_point::max();
  std::function<void()> rewatch;

  void expire_after(std::chrono::milliseconds wait) {
    deadline = Clock::now() + wait;
    if (deadline < watched && rewatch) rewatch();
  }
  void no_deadline() { deadline = Clock::time_point::max(); }
};

namespace detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;

constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kReadChunk = 16 * 1024;

inline bool expects_continue(const http::request_parser<http::buffer_body>& parser) {
  auto it = parser.get().find(http::field::expect);
  return it != parser.get().end() && beast::iequals(it->value(), "100-continue");
}

template <class Stream>
class ParserBodyReader final : public BodyReader {
 public:
  ParserBodyReader(Stream& stream, beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& parser,
                   uint64_t limit, ConnectionControl& control)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        limit_(limit),
        control_(control),
        expect_(expects_continue(parser)) {}

  bool done() const { return parser_.is_done(); }
  bool failed() const { return failed_; }
  bool continue_pending() const { return expect_; }

  runtime::Task<Result<std::string_view>> read_some() override {
    if (failed_) co_return fail("Failed to read the request body");
    if (expect_) {
      expect_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      boost::system::error_code ec;
      control_.expire_after(control_.stall_timeout);
      co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      control_.no_deadline();
      if (ec) co_return lose("Failed to read the request body");
    }
    while (!parser_.is_done()) {
      parser_.get().body().data = chunk_;
      parser_.get().body().size = sizeof chunk_;
      boost::system::error_code ec;
      control_.expire_after(control_.stall_timeout);
      co_await http::async_read(stream_, buffer_, parser_, asio::redirect_error(asio::use_awaitable, ec));
      control_.no_deadline();
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return lose("Failed to read the request body");
      const size_t got = sizeof chunk_ - parser_.get().body().size;
      total_ += got;
      if (total_ > limit_) co_return lose("Request body too large");
      if (got > 0) co_return std::string_view(chunk_, got);
    }
    co_return std::string_view();
  }

 private:
  std::unexpected<Error> lose(std::string text) {
    failed_ = true;
    return fail(std::move(text));
  }

  Stream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::buffer_body>& parser_;
  uint64_t limit_;
  ConnectionControl& control_;
  uint64_t total_ = 0;
  bool expect_;
  bool failed_ = false;
  char chunk_[kReadChunk];
};

// Consecutive body writes done at once, without a trip through the scheduler, before a write
// goes the asynchronous way again and lets the worker's other connections in.
constexpr int kWriteBurst = 16;

// Writes `buffers`. On a plain socket the bytes that fit go out at once (a non-blocking send),
// which spares the scheduler a completion (and the wake-up of another worker) per write; the
// rest, and every write while `burst` is spent, is written asynchronously. False on failure.
template <class Stream, class Buffers>
runtime::Task<bool> write_all(Stream& stream, const Buffers& buffers, int& burst, ConnectionControl& control) {
  boost::system::error_code ec;
  beast::buffers_suffix<Buffers> rest(buffers);
  if constexpr (requires(Stream& s, boost::system::error_code& e) {
                  s.non_blocking(true, e);
                  s.write_some(buffers, e);
                }) {
    if (burst > 0) {
      --burst;
      if (!stream.non_blocking()) stream.non_blocking(true, ec);
      if (!ec) {
        const size_t total = asio::buffer_size(buffers);
        const size_t sent = stream.write_some(buffers, ec);
        if (!ec && sent == total) co_return true;
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
        if (!ec) rest.consume(sent);
        ec = {};
      }
    } else {
      burst = kWriteBurst;
    }
  }
  control.expire_after(control.stall_timeout);
  co_await asio::async_write(stream, rest, asio::redirect_error(asio::use_awaitable, ec));
  control.no_deadline();
  co_return !ec;
}

// The status line and the fields of `header` as they go on the wire (what Beast's serializer
// writes, without a stream object per response).
inline std::string header_text(const http::response_header<>& header) {
  http::fields::writer writer(header, header.version(), header.result_int());
  std::string text;
  for (const auto buffer : writer.get()) text.append(static_cast<const char*>(buffer.data()), buffer.size());
  return text;
}

// Writes `response`; false when the connection cannot go on. With `head_only` (a HEAD request)
// only the status line and the headers go out.
template <class Stream>
runtime::Task<bool> write_response(Stream& stream, Response& response, unsigned version, bool keep_alive,
                                   ConnectionControl& control, bool head_only = false) {
  boost::system::error_code ec;
  bool has_length = false;
  auto fill = [&](auto& message) {
    message.result(response.status);
    message.version(version);
    for (auto& [name, value] : response.headers) {
      if (beast::iequals(name, "Content-Length")) has_length = true;
      message.insert(name, value);
    }
    message.keep_alive(keep_alive);
  };
  if (!response.stream && !head_only) {
    http::response<http::string_body> message;
    fill(message);
    message.body() = std::move(response.body);
    if (!has_length) message.content_length(message.body().size());
    control.expire_after(control.stall_timeout);
    co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
    control.no_deadline();
    co_return !ec;
  }
  http::response<http::empty_body> header;
  fill(header);
  if (!response.stream && !has_length) header.content_length(response.body.size());
  const std::string head = header_text(header);
  uint64_t left = head_only ? 0 : response.stream_length;
  // The header leaves together with the first chunk.
  std::string_view bytes;
  if (left > 0) {
    Result<std::string_view> chunk = co_await response.stream->next(left);
    if (!chunk || chunk->empty()) co_return false;  // the announced length cannot be kept
    bytes = chunk->substr(0, static_cast<size_t>(std::min<uint64_t>(chunk->size(), left)));
  }
  int burst = kWriteBurst;
  const std::array<asio::const_buffer, 2> first = {asio::buffer(head), asio::buffer(bytes.data(), bytes.size())};
  if (!co_await write_all(stream, first, burst, control)) co_return false;
  left -= bytes.size();
  while (left > 0) {
    Result<std::string_view> chunk = co_await response.stream->next(left);
    if (!chunk || chunk->empty()) co_return false;
    bytes = chunk->substr(0, static_cast<size_t>(std::min<uint64_t>(chunk->size(), left)));
    const asio::const_buffer one = asio::buffer(bytes.data(), bytes.size());
    if (!co_await write_all(stream, one, burst, control)) co_return false;
    left -= bytes.size();
  }
  co_return true;
}

}  // namespace detail

// Serves requests on `stream` until the peer closes, an error, a response that ends the
// connection, or `control.stopping` between requests. Closing the stream is the caller's.
template <class Stream>
runtime::Task<void> serve_connection(Stream& stream, const Router& router, ConnectionControl& control) {
  namespace http = detail::http;
  namespace asio = detail::asio;
  detail::beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (control.stopping) co_return;
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(detail::kHeaderLimit);
    // The body reader counts the body against the table's limit.
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    boost::system::error_code ec;
    control.idle = true;
    // Half a header, or none on a kept-alive connection, holds a descriptor: both are bounded.
    control.expire_after(first ? control.header_timeout : control.idle_timeout);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    control.no_deadline();
    control.idle = false;
    if (ec) {
      if (ec != http::error::end_of_stream &&
          ec.category() == http::make_error_code(http::error::bad_target).category()) {
        // Not HTTP: one refusal, then the connection ends.
        Response refusal = text_response(400, "Bad Request");
        co_await detail::write_response(stream, refusal, 11, false, control);
      }
      co_return;
    }

    auto& message = parser.get();
    Request request;
    request.method = std::string_view(message.method_string().data(), message.method_string().size());
    request.target = std::string_view(message.target().data(), message.target().size());
    std::tie(request.path, request.query) = split_target(request.target);
    for (const auto& field : message) {
      request.headers.emplace_back(std::string_view(field.name_string().data(), field.name_string().size()),
                                   std::string_view(field.value().data(), field.value().size()));
    }
    detail::ParserBodyReader<Stream> body(stream, buffer, parser, router.body_limit(), control);
    request.body = &body;

    Router::Match match = router.find(request.method, request.path);
    Response response;
    if (match.handler) {
      request.param = std::move(match.param);
      response = co_await (*match.handler)(request);
    } else {
      response.status = match.status;
    }

    const unsigned version = message.version();
    bool keep_alive = message.keep_alive() && !control.stopping && !body.failed() && !response.close;
    // A body nobody read must be passed over before the next request, unless the client still
    // waits for "100 Continue".
    if (keep_alive && !body.done() && body.continue_pending()) keep_alive = false;
    const bool head_only = request.method == "HEAD";
    if (!co_await detail::write_response(stream, response, version, keep_alive, control, head_only)) co_return;
    if (!keep_alive) co_return;
    while (!body.done()) {
      Result<std::string_view> skipped = co_await body.read_some();
      if (!skipped) co_return;
    }
  }
}

}  // namespace nolvo::http_server
