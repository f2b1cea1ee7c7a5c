#pragma once
// Requests, responses and the route table of the HTTP server. Handlers are tasks; a response
// carries bytes or a streamed body whose length is announced up front.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "runtime/asio.hpp"

namespace nolvo::http_server {

// The request body, read piece by piece while the handler runs.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The next bytes of the body (valid until the next call); empty at its end. Fails when the
  // body is malformed, passes the route table's limit or the connection is lost; every later
  // call fails too.
  virtual runtime::Task<Result<std::string_view>> read_some() = 0;
};

// One request as a handler sees it. Views stay valid while the handler runs.
struct Request {
  std::string_view method;  // as sent ("GET")
  std::string_view target;  // raw request target
  std::string_view path;    // target up to '?'
  std::string_view query;   // raw text after the first '?', "" without one
  std::string param;        // tail capture of a "prefix/{*name}" route, percent-decoded once
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // in request order
  BodyReader* body = nullptr;                                          // never null

  // The first header called `name` (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

// A body produced while it is sent.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // At most `max` (> 0) further bytes, valid until the next call; empty when the source ended
  // early. A failure or an early end closes the connection after what was sent.
  virtual runtime::Task<Result<std::string_view>> next(uint64_t max) = 0;
};

struct Response {
  unsigned status = 200;
  // In this order. Without a "Content-Length" one is added last for `body`.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, exactly `stream_length` bytes of it are sent in place of `body` (the headers must
  // then announce that length); the server never sends more than that.
  std::unique_ptr<BodySource> stream;
  uint64_t stream_length = 0;
  // Ends the connection after this response (a request body left in an unknown state).
  bool close = false;
};

// A response with one "Content-Type" header and `body`.
Response bytes_response(unsigned status, std::string_view content_type, std::string body);
// A plain-text refusal ("text/plain; charset=utf-8").
Response text_response(unsigned status, std::string_view body);

using Handler = std::function<runtime::Task<Response>(Request&)>;

// Percent-decodes `text`: '%' and two hex digits give a byte, any other '%' stays; with
// `plus_is_space`, '+' gives ' ' (form decoding).
std::string percent_decode(std::string_view text, bool plus_is_space);

// Routes of (method, path pattern) to handlers. A pattern is an exact path ("/api/list") or a
// prefix with a tail capture ("/files/{*path}"), which matches a non-empty rest of the path,
// slashes included.
class Router {
 public:
  static constexpr uint64_t kDefaultBodyLimit = 2 * 1024 * 1024;

  void add(std::string method, std::string pattern, Handler handler);
  // The most request-body bytes any route of the table reads.
  void set_body_limit(uint64_t limit) { body_limit_ = limit; }
  uint64_t body_limit() const { return body_limit_; }

  struct Match {
    const Handler* handler = nullptr;  // null: answer `status`
    unsigned status = 0;               // 404 no such path, 405 other method, 400 tail not UTF-8
    std::string param;
  };
  // The route for `method` and the raw `path` (without the query). HEAD takes the GET route (the
  // server then sends the headers only).
  Match find(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::string path;  // exact path, or the prefix before "{*"
    bool tail = false;
    Handler handler;
  };
  std::vector<Route> routes_;
  uint64_t body_limit_ = kDefaultBodyLimit;
};

// Splits a raw request target into path and query.
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

}  // namespace nolvo::http_server
