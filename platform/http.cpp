/*
 * Sends HTTP requests through libcurl, following redirects itself so that each hop is looked up,
 * checked and pinned anew. HttpClient::send validates the request, then builds one Transfer per
 * hop, which runs curl until the response head is complete. The last Transfer moves into the
 * HttpResponse, whose next_chunk drives curl further as the caller reads the body. Curl's
 * callbacks run inside those calls and report through the Transfer's flags, which failure() turns
 * into an HttpError. Multi handles come from a pool shared by the client and its transfers, and
 * return there after a clean finish.
 */
#include "platform/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "base/mutex.hpp"
#include "platform/resolver.hpp"
#include "base/unicode.hpp"

namespace nolvo::platform {
namespace {

// Fill level of the body buffer at which on_write pauses curl. It is tested before appending, so
// the buffer can exceed it by up to one delivery.
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kMaxHeaderCount = 500;
// Summed over all heads of one transfer, interim 1xx ones included, since header_bytes_ is not
// reset between them.
constexpr size_t kMaxHeaderBytes = 256 * 1024;
// Longest single wait in pump(), and so roughly how long a cancel request can go unnoticed while
// the network is quiet.
constexpr std::chrono::milliseconds kPollSlice{50};

using Clock = std::chrono::steady_clock;

// Global setup has to precede other curl use and may not be safe to run concurrently, so both
// client constructors come through here and call_once lets one of them do it.
void init_curl() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Also strips the CR and LF that curl leaves on header lines, which is how on_header sees the
// blank line "\r\n" as empty.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// RFC 9110 tchar.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The explicit length 3 keeps the NUL in the search set; a plain literal would stop before it. A
// CR or LF in a value could otherwise start a header line of its own.
bool is_safe_value(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool is_loopback(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return (v4->value >> 24) == 127;
  return std::get<Ipv6Address>(address) == Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}};
}

std::optional<IpAddress> to_ip(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return IpAddress{Ipv4Address{ntohl(in->sin_addr.s_addr)}};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    Ipv6Address a;
    for (int i = 0; i < 8; ++i) {
      // Joins two network-order bytes into one group: 0x20 and 0x01 become 0x2001.
      a.groups[i] = static_cast<uint16_t>(in6->sin6_addr.s6_addr[2 * i] << 8 | in6->sin6_addr.s6_addr[2 * i + 1]);
    }
    return IpAddress{a};
  }
  return std::nullopt;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  // On failure curl returns null and the old list stays owned. On success the head may be the same
  // pointer, so it is released first; reset alone would free the list just grown.
  if (grown) {
    (void)list.release();
    list.reset(grown);
  }
}

bool is_redirect(uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

HttpError error(HttpError::Kind kind, std::string message, bool blocked = false) {
  return HttpError{kind, std::move(message), blocked};
}

}  // namespace

// Idle multi handles of one client. Each keeps the connections of the requests it served, so a
// later request to the same host and port may reuse one (curl drops those idle past the
// client's idle age). A handle serves one request at a time.
class ConnectionPool {
 public:
  ~ConnectionPool() {
    for (CURLM* m : idle_) curl_multi_cleanup(m);
  }
  // Takes the handle given back last. The lock is dropped before curl_multi_init, and the result
  // may be null, which Transfer::start checks.
  CURLM* take() {
    {
      MutexLock lock(&mutex_);
      if (!idle_.empty()) {
        CURLM* m = idle_.back();
        idle_.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void give_back(CURLM* m) {
    {
      MutexLock lock(&mutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(m);
        return;
      }
    }
    // Reached with eight handles already idle. Cleanup closes the handle's connections, so it runs
    // outside the lock.
    curl_multi_cleanup(m);
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  Mutex mutex_;  // guards idle_
  std::vector<CURLM*> idle_ NOLVO_GUARDED_BY(mutex_);
};

// One hop: a multi handle driving one easy handle, with the state its callbacks share.
class Transfer {
 public:
  // settings, extra_ca and cancel are borrowed pointers. Callbacks and pump() read through them
  // while the body is still arriving, so they must stay valid as long as the response is being
  // read. The pool is shared, so a handle can be given back even after the client is gone.
  struct Options {
    const HttpSettings* settings;
    const std::string* extra_ca;
    bool loopback_only;
    const std::atomic<bool>* cancel;
    Clock::time_point deadline;
    bool has_deadline;
    std::shared_ptr<ConnectionPool> pool;
  };

  Transfer(const Options& options, const HttpRequest& request, std::vector<IpAddress> pinned)
      : url_(request.url), options_(options), pinned_(std::move(pinned)), body_(request.body) {}

  ~Transfer() {
    // The easy handle must leave the multi handle before either is cleaned up or the multi handle
    // is pooled for another request.
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (!multi_) return;
    // A transfer that ended well leaves its connection fit for reuse; others take theirs along.
    if (done_ && result_ == CURLE_OK) {
      options_.pool->give_back(multi_);
    } else {
      curl_multi_cleanup(multi_);
    }
  }
  // Curl holds `this` and pointers into body_ and error_buffer_, so the object must keep its
  // address. HttpResponse moves only the unique_ptr around it.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets the transfer up and runs it to the end of the response head.
  std::expected<void, HttpError> start(const HttpRequest& request) {
    multi_ = options_.pool->take();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return std::unexpected(error(HttpError::Kind::kSend, "failed to create a transfer"));
    const HttpSettings& s = *options_.settings;
    CURL* c = easy_;
    href_ = url_.href();
    curl_easy_setopt(c, CURLOPT_URL, href_.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are left to send(); if curl followed them, the new host would miss the lookup,
    // address checks and hop checks.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which does not suit a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT would otherwise reach on_header, where its 200 and blank line
    // would pass for the end of the real response head.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    if (options_.has_deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options_.deadline - Clock::now());
      // Curl reads a timeout of 0 as no limit, so a budget that is used up, or has less than a
      // millisecond left, must fail here.
      if (left.count() <= 0) return std::unexpected(error(HttpError::Kind::kTimeout, "operation timed out"));
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.idle_age.count()));
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.idle_age.count()));
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_age.count()));
    if (!s.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, s.user_agent.c_str());
    // An empty string turns proxies off, including those named in environment variables; leaving
    // the option unset would let curl use them.
    if (s.proxy == HttpSettings::Proxy::kNone) curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (!options_.extra_ca->empty()) {
      curl_blob blob{const_cast<char*>(options_.extra_ca->data()), options_.extra_ca->size(), CURL_BLOB_COPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }

    // Pinned addresses: curl connects only to what our lookup answered.
    if (const auto* domain = std::get_if<url::Domain>(&url_.host)) {
      // A pooled handle may remember an earlier pin of this name: dropped first.
      append(resolve_, fmt::format("-{}:{}", domain->name, url_.port_or_default()));
      std::string entry = fmt::format("{}:{}:", domain->name, url_.port_or_default());
      for (size_t i = 0; i < pinned_.size(); ++i) {
        if (i > 0) entry += ',';
        // The entry reads "host:port:addr,addr"; IPv6 addresses go in brackets because their
        // colons would clash with the separators.
        entry += std::holds_alternative<Ipv6Address>(pinned_[i]) ? "[" + to_string(pinned_[i]) + "]" : to_string(pinned_[i]);
      }
      append(resolve_, entry);
      curl_easy_setopt(c, CURLOPT_RESOLVE, resolve_.get());
    }

    bool has_content_type = false;
    for (const HttpHeader& h : request.headers) {
      // Curl takes "Name:" as an order to leave that header out, and "Name;" as a header with an
      // empty value.
      append(headers_, h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
      if (unicode::iequals(h.name, "content-type")) has_content_type = true;
    }
    // Removes the "Expect: 100-continue" curl may add to larger uploads, which would make it wait
    // for the server before sending the body.
    append(headers_, "Expect:");
    const std::string& m = request.method;
    // POST, PUT and PATCH send a body even when it is empty, so they carry a length of 0.
    bool sends_body = m == "POST" || m == "PUT" || m == "PATCH" || !body_.empty();
    if (m == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (m == "GET" && body_.empty()) {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      // Replaces only the method word. Where a body is set below, curl works as for a POST but
      // sends this name, so a GET with a body stays a GET.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if (sends_body && m != "HEAD") {
      // The explicit size lets the body contain NUL bytes. Curl does not copy POSTFIELDS, so it
      // points into body_, the transfer's own copy, rather than into the request.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body_.data());
      if (!has_content_type) append(headers_, "Content-Type:");  // curl's form type otherwise
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers_.get());

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    // Curl calls on_progress only with its progress meter switched on.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    curl_multi_add_handle(multi_, easy_);

    // Body bytes may arrive in the same round as the head; they wait in pending_. If the transfer
    // then breaks, start() still succeeds and next_chunk() reports the error.
    while (!head_done_ && !done_) {
      if (auto stopped = pump(); !stopped) return stopped;
    }
    if (!head_done_) return std::unexpected(failure());
    return {};
  }

  // Returns a view into pending_, valid until the next call, which clears the buffer. Bytes that
  // came before a failure are handed out first; the error follows on a later call. An empty
  // optional marks a clean end.
  std::expected<std::optional<std::string_view>, HttpError> next_chunk() {
    if (handed_out_) pending_.clear();
    handed_out_ = false;
    if (paused_) {
      // Cleared before resuming, because curl may call on_write within curl_easy_pause and that
      // can set paused_ again. The buffer is emptied earlier for the same reason: a full one would
      // pause the transfer at once.
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may hand over data at once
    }
    while (pending_.empty() && !done_) {
      if (auto stopped = pump(); !stopped) return forward_error(stopped);
    }
    if (!pending_.empty()) {
      handed_out_ = true;
      return std::string_view(pending_);
    }
    if (result_ != CURLE_OK) return std::unexpected(failure());
    return std::optional<std::string_view>{};
  }

  uint32_t status_ = 0;
  std::string reason_;
  std::vector<HttpHeader> headers_in_;
  url::Url url_;

 private:
  // One round of curl's work; fails only on cancellation.
  std::expected<void, HttpError> pump() {
    if (options_.cancel && options_.cancel->load()) {
      return std::unexpected(error(HttpError::Kind::kCancelled, "request cancelled"));
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    // The multi handle drives one easy handle, so a DONE message always concerns this transfer.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    // Skips the wait when the transfer is over or when body bytes are ready for the caller.
    if (!done_ && !(head_done_ && !pending_.empty())) {
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kPollSlice.count()), nullptr);
    }
    return {};
  }

  HttpError failure() const {
    std::string message = error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(result_);
    // The flags set by our own callbacks come first, since curl reports those stops only with a
    // general code.
    if (refused_address_) return error(HttpError::Kind::kConnect, message, true);
    if (header_overflow_) return error(HttpError::Kind::kSend, "response head too large");
    switch (result_) {
      case CURLE_OPERATION_TIMEDOUT:
        return error(HttpError::Kind::kTimeout, message);
      // on_progress returning 1 ends up here, so a cancel noticed inside curl looks the same as
      // one noticed by pump().
      case CURLE_ABORTED_BY_CALLBACK:
        return error(HttpError::Kind::kCancelled, "request cancelled");
      case CURLE_BAD_CONTENT_ENCODING:
        return error(HttpError::Kind::kDecode, message);
      default:
        break;
    }
    // From here on the phase decides: any other error after the head is kBody, while before it
    // connection and TLS codes give kConnect and the rest kSend.
    if (head_done_) return error(HttpError::Kind::kBody, message);
    switch (result_) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_USE_SSL_FAILED:
        return error(HttpError::Kind::kConnect, message);
      default:
        return error(HttpError::Kind::kSend, message);
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (t.head_done_) return n;  // trailers: the head handed out stays as it is
    t.header_bytes_ += n;
    // Tested before the line is stored: a head with 500 headers passes, while with 501 the
    // following line, even the closing blank one, is refused.
    if (t.header_bytes_ > kMaxHeaderBytes || t.headers_in_.size() > kMaxHeaderCount) {
      t.header_overflow_ = true;
      // A count other than n makes curl abort; header_overflow_ tells failure() why.
      return 0;
    }
    if (line.starts_with("HTTP/")) {
      // Each status line starts a new head, so headers of an interim response do not leak into the
      // final one.
      t.headers_in_.clear();
      long status = 0;
      curl_easy_getinfo(t.easy_, CURLINFO_RESPONSE_CODE, &status);
      t.status_ = static_cast<uint32_t>(status);
      // "HTTP/1.1 503 Busy": the phrase after the code.
      std::string_view rest = trim_ows(line);
      // For "HTTP/1.1 503 Busy" the spaces are at 8 and 12, so the reason starts at 13. "HTTP/2
      // 200" has no second space and gives an empty reason.
      size_t first = rest.find(' ');
      size_t second = first == std::string_view::npos ? first : rest.find(' ', first + 1);
      t.reason_ = second == std::string_view::npos ? std::string() : std::string(rest.substr(second + 1));
    } else if (trim_ows(line).empty()) {
      // The blank line after a 1xx head, such as 100 Continue, does not end the wait; the final
      // head is still to come.
      if (t.status_ >= 200) t.head_done_ = true;
    } else if ((line[0] == ' ' || line[0] == '\t') && !t.headers_in_.empty()) {
      t.headers_in_.back().value += ' ';
      t.headers_in_.back().value += trim_ows(line);
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      t.headers_in_.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    }
    return n;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.pending_.size() >= kChunkBytes) {
      t.paused_ = true;
      // Nothing is consumed by a pause: curl keeps these bytes and delivers them again once
      // next_chunk() resumes.
      return CURL_WRITEFUNC_PAUSE;
    }
    t.pending_.append(data, size * count);
    return size * count;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    return t.options_.cancel && t.options_.cancel->load() ? 1 : 0;
  }

  // Every connect address again: pinned (unless a proxy is in between), not blocked, and in
  // tests on the loopback only.
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(user);
    std::optional<IpAddress> ip = to_ip(&address->addr);
    const HttpSettings& s = *t.options_.settings;
    bool allowed = ip.has_value();
    if (allowed && t.options_.loopback_only && !is_loopback(*ip)) allowed = false;
    if (allowed && s.address_blocked && s.address_blocked(*ip)) allowed = false;
    // With a proxy the peer is the proxy itself, whose address is not among the pinned ones.
    if (allowed && s.proxy == HttpSettings::Proxy::kNone &&
        std::find(t.pinned_.begin(), t.pinned_.end(), *ip) == t.pinned_.end()) {
      allowed = false;
    }
    if (!allowed) {
      t.refused_address_ = true;
      // Curl treats this as a failed connect to that address; the flag lets failure() mark the
      // error as blocked.
      return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  Options options_;
  std::vector<IpAddress> pinned_;
  std::string body_;
  std::string href_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  Slist resolve_;
  Slist headers_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::string pending_;
  size_t header_bytes_ = 0;
  bool head_done_ = false;
  bool done_ = false;
  bool paused_ = false;
  bool handed_out_ = false;  // `pending_` was given to the caller
  bool refused_address_ = false;
  bool header_overflow_ = false;
  CURLcode result_ = CURLE_OK;
};

// The lookup keeps a reference to the resolver, which must outlive it and any client holding it. A
// lookup that times out is reported as kConnect, not kTimeout.
HostLookup resolver_lookup(Resolver& resolver, std::chrono::milliseconds limit) {
  return [&resolver, limit](std::string_view host) -> std::expected<std::vector<IpAddress>, HttpError> {
    ResolveResult found = resolver.resolve(host, limit);
    if (found) return std::move(*found);
    if (found.error().kind == ResolveFailure::Kind::kTimedOut) {
      return std::unexpected(error(HttpError::Kind::kConnect, fmt::format("Timed out resolving host '{}'", host)));
    }
    return std::unexpected(error(HttpError::Kind::kConnect, std::move(found.error().message)));
  };
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// A moved-from response holds no transfer, so its accessors must not be called.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

uint32_t HttpResponse::status() const { return transfer_->status_; }
std::string_view HttpResponse::reason() const { return transfer_->reason_; }
const std::vector<HttpHeader>& HttpResponse::headers() const { return transfer_->headers_in_; }
const url::Url& HttpResponse::url() const { return transfer_->url_; }

// Names match without regard to case, and the first of several equal headers wins.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : transfer_->headers_in_) {
    if (unicode::iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<uint64_t> HttpResponse::content_length() const {
  std::optional<std::string_view> text = header("content-length");
  // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, so the loop cannot
  // overflow. Signs, blanks and lists such as "5, 5" give no value.
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::expected<std::optional<std::string_view>, HttpError> HttpResponse::next_chunk() { return transfer_->next_chunk(); }

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {
  init_curl();
  pool_ = std::make_shared<ConnectionPool>();
}

HttpClient::HttpClient(ForTesting, HttpSettings settings, std::string extra_ca)
    : settings_(std::move(settings)), extra_ca_(std::move(extra_ca)), loopback_only_(true) {
  init_curl();
  pool_ = std::make_shared<ConnectionPool>();
}

std::expected<HttpResponse, HttpError> HttpClient::send(HttpRequest request) const {
  for (const HttpHeader& h : request.headers) {
    if (!is_token(h.name) || !is_safe_value(h.value)) {
      return std::unexpected(error(HttpError::Kind::kInvalid, fmt::format("invalid header '{}'", h.name)));
    }
  }
  if (!is_token(request.method)) return std::unexpected(error(HttpError::Kind::kInvalid, "invalid method"));
  std::optional<std::chrono::milliseconds> total = request.timeout ? request.timeout : settings_.total_timeout;
  // The deadline is fixed once, before the loop, so lookups and all redirect hops share one time
  // budget.
  Transfer::Options options{&settings_, &extra_ca_, loopback_only_, request.cancel,
                            total ? Clock::now() + *total : Clock::time_point{}, total.has_value(), pool_};
  size_t visited = 0;
  for (;;) {
    if (!request.url.is_special()) return std::unexpected(error(HttpError::Kind::kInvalid, "only http and https URLs"));
    std::vector<IpAddress> pinned;
    if (const auto* domain = std::get_if<url::Domain>(&request.url.host)) {
      if (!settings_.lookup) return std::unexpected(error(HttpError::Kind::kConnect, "no host lookup"));
      auto found = settings_.lookup(domain->name);
      if (!found) return std::unexpected(std::move(found.error()));
      if (found->empty()) return std::unexpected(error(HttpError::Kind::kConnect, fmt::format("no address for host '{}'", domain->name)));
      pinned = std::move(*found);
    } else if (const auto* v4 = std::get_if<Ipv4Address>(&request.url.host)) {
      pinned.push_back(*v4);
    } else if (const auto* v6 = std::get_if<Ipv6Address>(&request.url.host)) {
      pinned.push_back(*v6);
    }
    if (settings_.address_blocked) {
      for (const IpAddress& a : pinned) {
        // One blocked address among the answers refuses the whole hop, before any connection is
        // tried.
        if (settings_.address_blocked(a)) {
          return std::unexpected(error(HttpError::Kind::kConnect, "target address is not allowed", true));
        }
      }
    }

    auto transfer = std::make_unique<Transfer>(options, request, std::move(pinned));
    if (auto started = transfer->start(request); !started) return std::unexpected(std::move(started.error()));
    ++visited;
    std::optional<std::string_view> location;
    for (const HttpHeader& h : transfer->headers_in_) {
      // The last Location wins if there are several. The view points into the transfer's headers,
      // so it has to be parsed before the transfer is reset.
      if (unicode::iequals(h.name, "location")) location = h.value;
    }
    if (!is_redirect(transfer->status_) || !location) return HttpResponse(std::move(transfer));

    // visited counts responses, so a limit of 2 follows two redirects and fails on the third; a
    // limit of 0 fails on the first.
    if (visited > settings_.max_redirects) return std::unexpected(error(HttpError::Kind::kRedirect, "too many redirects"));
    // The current URL is the base, so a relative Location such as "/next" stays on the same host.
    Result<url::Url> target = url::parse(*location, &request.url);
    if (!target) {
      return std::unexpected(error(HttpError::Kind::kRedirect, fmt::format("invalid redirect location: {}", target.error().message)));
    }
    if (!target->is_special()) return std::unexpected(error(HttpError::Kind::kRedirect, "redirect to a scheme other than http or https"));
    // The client's check runs before the request's; either can end the chain with its own error,
    // and an unset one is skipped.
    for (const HopCheck* check : std::initializer_list<const HopCheck*>{&settings_.hop_check, &request.hop_check}) {
      if (!*check) continue;
      if (auto verdict = (*check)(*target, visited); !verdict) return std::unexpected(std::move(verdict.error()));
    }
    uint32_t status = transfer->status_;
    transfer.reset();  // closes the redirect's connection before the next hop

    // These turn into a GET without body, and the headers describing that body go too. 307 and 308
    // repeat the method and body unchanged.
    if ((status == 301 || status == 302 || status == 303) && request.method != "HEAD") {
      request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const HttpHeader& h) {
        return unicode::iequals(h.name, "content-type") || unicode::iequals(h.name, "content-length") ||
               unicode::iequals(h.name, "content-encoding") || unicode::iequals(h.name, "transfer-encoding");
      });
    }
    // Credentials meant for one origin must not reach another. They are erased from the request
    // itself, so a later hop back to the first origin goes without them as well.
    if (!same_origin(request.url, *target)) {
      std::erase_if(request.headers, [](const HttpHeader& h) {
        return unicode::iequals(h.name, "authorization") || unicode::iequals(h.name, "cookie") || unicode::iequals(h.name, "proxy-authorization");
      });
    }
    request.url = std::move(*target);
  }
}

std::optional<int64_t> parse_http_date(std::string_view text) {
  // curl_getdate needs a NUL-terminated string, which a view does not promise.
  std::string copy(text);
  time_t t = curl_getdate(copy.c_str(), nullptr);
  // -1 is curl's failure value, so the second just before the epoch also comes back as no date.
  if (t == -1) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace nolvo::platform
