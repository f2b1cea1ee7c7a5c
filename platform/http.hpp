#pragma once
// The one outgoing HTTP client (libcurl). Every request resolves its host names through a
// lookup of ours and hands curl the checked addresses, so nothing is resolved twice; every
// connect address is checked again as the socket opens. Redirects are followed by hand, each hop
// checked by the client's and the request's hop checks before anything is sent to it. The
// response arrives head first; its body is pulled in chunks.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.hpp"
#include "base/result.hpp"
#include "base/url.hpp"

namespace nolvo::platform {

class Resolver;

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpError {
  enum class Kind {
    kTimeout,    // the connect time-out or the request's deadline ran out
    kConnect,    // no connection: lookup, refused, TLS handshake or certificate
    kSend,       // the request could not be sent or no response head came back
    kBody,       // the body broke off after the head arrived
    kDecode,     // the response could not be decoded
    kRedirect,   // a redirect was refused, malformed or one too many
    kInvalid,    // the request itself is malformed (a header, the method)
    kCancelled,  // the request's cancel flag was set
  };
  Kind kind = Kind::kSend;
  std::string message;  // the client's own text
  // The cause is a target refused by an address policy or a hop check.
  bool blocked_target = false;
};

// Decides whether a redirect may go to `target`; `visited` counts the URLs this request has
// requested so far, its first URL included. An error stops the request with that error.
using HopCheck = std::function<std::expected<void, HttpError>(const url::Url& target, size_t visited)>;

// The addresses of a host name, in the order to try them.
using HostLookup = std::function<std::expected<std::vector<IpAddress>, HttpError>(std::string_view host)>;

// True for an address the client must not connect to.
using AddressBlocked = std::function<bool(const IpAddress&)>;

struct HttpSettings {
  std::string user_agent;  // empty: no User-Agent header
  std::chrono::milliseconds connect_timeout{15'000};
  // One deadline from the start of the request to the end of its body, across all hops.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Pooled connections idle longer than this are not reused; TCP keep-alive idle time.
  std::chrono::seconds idle_age{30};
  size_t max_redirects = 10;  // the next one fails with "too many redirects"
  HopCheck hop_check;  // optional, for every redirect target
  HostLookup lookup;  // required: names to addresses
  AddressBlocked address_blocked;  // optional: looked-up, literal and connect addresses
  // kEnvironment: curl's proxy variables (a proxy resolves target names itself, so only its
  // own address is checked). kNone: always direct.
  enum class Proxy { kEnvironment, kNone } proxy = Proxy::kEnvironment;
};

// A lookup through `resolver` with `limit` per name: "Timed out resolving host '{}'" or the
// resolver's own text, both kConnect. `resolver` must outlive the lookup.
HostLookup resolver_lookup(Resolver& resolver, std::chrono::milliseconds limit);

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, POST, PUT, PATCH, DELETE, ...
  url::Url url;                // http or https
  std::vector<HttpHeader> headers;  // sent as given, after the checks of `send`
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;  // in place of the client's total
  const std::atomic<bool>* cancel = nullptr;  // when set, the transfer stops (also in a stall)
  HopCheck hop_check;  // optional, after the client's own
};

class Transfer;
class ConnectionPool;

// A response whose head has arrived. The body is read with `next_chunk` until it gives
// nothing; dropping the response closes the connection.
class HttpResponse {
 public:
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  uint32_t status() const;
  std::string_view reason() const;  // the server's own phrase, possibly empty
  const std::vector<HttpHeader>& headers() const;  // in the order received
  // The first value of header `name`, compared in ASCII case-insensitively.
  std::optional<std::string_view> header(std::string_view name) const;
  // The declared Content-Length, when it is a valid number.
  std::optional<uint64_t> content_length() const;
  const url::Url& url() const;  // after redirects

  // The next piece of the body, valid until the next call; nothing at the end.
  std::expected<std::optional<std::string_view>, HttpError> next_chunk();

 private:
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);

  // Tests only: trusts the PEM certificates `extra_ca` in place of the system's, and refuses
  // to connect anywhere outside 127.0.0.0/8 and ::1. Certificates are verified as always.
  struct ForTesting {};
  HttpClient(ForTesting, HttpSettings settings, std::string extra_ca);

  // Sends `request` and follows redirects up to the head of the final response.
  // Fails with kInvalid "invalid header '{name}'" before connecting when a header name is no
  // token or a value holds CR, LF or NUL. 301, 302 and 303 turn the method into GET without a
  // body (HEAD stays HEAD); 307 and 308 keep both. A hop to another scheme, host or port drops
  // Authorization, Cookie and Proxy-Authorization. A connection whose response was read to its
  // end returns to the client's pool. Blocks the calling thread; a client may
  // serve several threads at once, and must outlive its responses.
  std::expected<HttpResponse, HttpError> send(HttpRequest request) const;

  const HttpSettings& settings() const { return settings_; }

 private:
  HttpSettings settings_;
  std::string extra_ca_;
  bool loopback_only_ = false;
  std::shared_ptr<ConnectionPool> pool_;
};

// Seconds since 1970 of an HTTP date (RFC 9110 formats), or nothing.
std::optional<int64_t> parse_http_date(std::string_view text);

}  // namespace nolvo::platform
