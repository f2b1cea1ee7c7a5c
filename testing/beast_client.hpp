#pragma once
// A blocking HTTP/1.1 client for tests of our servers on 127.0.0.1: raw request bytes out,
// parsed responses in, on one connection (keep-alive) with its own io_context.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace nolvo::testing {

struct ClientResponse {
  unsigned status = 0;
  boost::beast::http::fields headers;
  std::string body;
  bool keep_alive = false;

  std::string header(std::string_view name) const {
    auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

class BeastClient {
 public:
  explicit BeastClient(uint16_t port, std::optional<int> receive_buffer = std::nullopt) : socket_(io_) {
    using boost::asio::ip::tcp;
    socket_.open(tcp::v4());
    if (receive_buffer) socket_.set_option(boost::asio::socket_base::receive_buffer_size(*receive_buffer));
    socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  void send(std::string_view raw) { boost::asio::write(socket_, boost::asio::buffer(raw.data(), raw.size())); }

  // "GET {target}" with Host and any `extra` header lines ("Name: value\r\n").
  void send_get(std::string_view target, std::string_view extra = {}, std::string_view method = "GET") {
    send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
         "\r\n");
  }

  // Reads one whole response; status 0 when the connection ended first. `to_head`: the answer
  // to a HEAD request (no body follows, whatever its headers announce).
  ClientResponse read(bool to_head = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.skip(to_head);
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    boost::system::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return {};
    auto& m = parser.get();
    return {static_cast<unsigned>(m.result_int()), m.base(), std::move(m.body()), m.keep_alive()};
  }

  ClientResponse get(std::string_view target, std::string_view extra = {}) {
    send_get(target, extra);
    return read();
  }

  // Reads only the header of the next response (its body stays unread on the socket).
  ClientResponse read_header() {
    namespace http = boost::beast::http;
    header_parser_.emplace();
    header_parser_->body_limit(std::numeric_limits<uint64_t>::max());
    boost::system::error_code ec;
    http::read_header(socket_, buffer_, *header_parser_, ec);
    if (ec) return {};
    auto& m = header_parser_->get();
    return {static_cast<unsigned>(m.result_int()), m.base(), {}, m.keep_alive()};
  }

  // The body of the response whose header read_header() read.
  std::string read_rest() {
    boost::system::error_code ec;
    boost::beast::http::read(socket_, buffer_, *header_parser_, ec);
    if (ec) return {};
    return std::move(header_parser_->get().body());
  }

  // True when the server closed the connection (a read sees the end).
  bool closed_by_peer() {
    char byte;
    boost::system::error_code ec;
    socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> header_parser_;
};

}  // namespace nolvo::testing
