/*
 * Configures the HTTP clients for feeds and extension downloads and interprets what they return.
 * Feed clients get a plain lookup, while extension clients get callbacks that pass redirects, host
 * names and addresses through the public-target guard. A guard refusal travels through the client
 * as a flagged `HttpError`, which the error mapping later recognizes and makes final. The
 * remaining functions sort statuses and transport errors into retryable and fatal failures, read
 * bodies under a size limit, and derive alternative download URLs for code-host links.
 */
#include "src/extensions/http.hpp"

#include <fmt/format.h>

#include <memory>

#include "platform/resolver.hpp"
#include "src/extensions/guard.hpp"
#include "base/unicode.hpp"

namespace nolvo::extensions {
namespace {

using platform::HttpError;

// Serves as the name lookup limit of feed clients as well; guarded clients use the guard's own 10
// s.
constexpr std::chrono::seconds kConnectTimeout{15};
constexpr std::chrono::seconds kRequestTimeout{900};
constexpr size_t kFeedRedirects = 10;

// What a guarded client's callbacks share: the resolver (owned in production) and the guard.
struct GuardedState {
  // Null when the caller owns the resolver. It must stay declared before `guard`, which holds a
  // reference to the resolver, so that the resolver is destroyed last.
  std::unique_ptr<platform::Resolver> owned_resolver;
  PublicTargetGuard guard;
};

// Holds only what both kinds of client share. Redirect limit and lookup are left to the callers,
// which set them differently.
platform::HttpSettings common_settings() {
  platform::HttpSettings s;
  s.user_agent = app_updater::program_user_agent();
  s.connect_timeout = kConnectTimeout;
  s.total_timeout = kRequestTimeout;
  s.idle_age = std::chrono::seconds(30);
  return s;
}

// `resolver` is handed on by reference, so the caller has to keep it alive as long as the client
// built from these settings.
platform::HttpSettings feed_settings(platform::Resolver& resolver) {
  platform::HttpSettings s = common_settings();
  s.max_redirects = kFeedRedirects;
  s.lookup = platform::resolver_lookup(resolver, kConnectTimeout);
  return s;
}

// Keeps the refusal as a flag next to `kind`, because the kind alone cannot tell a blocked name
// from a failed lookup: both arrive as `kConnect`.
HttpError guard_error(const GuardError& error, HttpError::Kind kind) {
  bool blocked = std::holds_alternative<BlockedTargetError>(error);
  return HttpError{kind, to_string(error), blocked};
}

// The guard's callbacks on `s`, sharing `state`.
void add_guard(platform::HttpSettings& s, std::shared_ptr<const GuardedState> state, const AddressPolicy& policy) {
  s.max_redirects = PublicTargetGuard::kMaxVisitedBeforeRedirect;
  // A proxy would resolve host names itself, beyond the reach of the lookup and address checks set
  // below.
  s.proxy = platform::HttpSettings::Proxy::kNone;
  // Hands the hop back to the guard as text, so redirects go through the same parsing and checks
  // as a first URL. Only the verdict is used, not the parsed URL the guard returns.
  s.hop_check = [state](const url::Url& target, size_t visited) -> std::expected<void, HttpError> {
    auto checked = state->guard.check_redirect_target(target.href(), visited);
    if (!checked) return std::unexpected(guard_error(checked.error(), HttpError::Kind::kRedirect));
    return {};
  };
  s.lookup = [state](std::string_view host) -> std::expected<std::vector<IpAddress>, HttpError> {
    PublicLookup found = state->guard.resolve_public_host(host);
    if (!found) return std::unexpected(guard_error(found.error(), HttpError::Kind::kConnect));
    return std::move(*found);
  };
  // Gives the client the policy for a bare address. IP literals need this, since they do not pass
  // through `resolve_public_host`.
  s.address_blocked = [state, &policy](const IpAddress& address) { return policy.is_blocked(address); };
}

platform::HttpSettings guarded_settings(std::shared_ptr<const GuardedState> state, const AddressPolicy& policy) {
  platform::HttpSettings s = common_settings();
  add_guard(s, std::move(state), policy);
  return s;
}

std::string_view phrase_or_unknown(uint32_t status) { return standard_reason_phrase(status).value_or("Unknown"); }

// Accepts tab and the bytes 32 to 126. An empty string passes.
bool is_visible_or_tab(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// Empty for IP address hosts, so the URL rewriting below applies to names only. The view points
// into `url` and is valid only while that object lives unchanged.
std::optional<std::string_view> domain_of(const url::Url& url) {
  if (const auto* d = std::get_if<url::Domain>(&url.host)) return std::string_view(d->name);
  return std::nullopt;
}

// Joins the half-open range [from, to): for a, b, c, d, the call with 1 and 3 gives "b/c". An
// empty range gives an empty string.
std::string join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

// Drops the parser's error text on purpose: a rewritten URL is an optional extra, and one that
// does not parse is simply not offered.
std::optional<url::Url> parse_or_nothing(const std::string& text) {
  Result<url::Url> url = url::parse(text);
  if (!url) return std::nullopt;
  return std::move(*url);
}

}  // namespace

Result<HttpClientHandle> build_feed_http_client() {
  // Static because nothing in the client's settings owns the resolver. It is created once, on the
  // first call, and shared by all clients built here.
  static const std::unique_ptr<platform::Resolver> resolver = platform::make_system_resolver();
  return std::make_shared<const platform::HttpClient>(feed_settings(*resolver));
}

Result<HttpClientHandle> build_extension_http_client() {
  auto resolver = platform::make_system_resolver();
  // The reference is taken before the pointer is moved. In the braces below the move happens
  // first, so `*resolver` would dereference null there; the object itself stays at the same
  // address.
  platform::Resolver& r = *resolver;
  auto state = std::make_shared<const GuardedState>(GuardedState{std::move(resolver), PublicTargetGuard(r)});
  return std::make_shared<const platform::HttpClient>(guarded_settings(state, public_address_policy()));
}

// Overrides the redirect limit, proxy, hop check, lookup and address check of existing settings
// and leaves the rest, such as timeouts, as they were. Later changes to those five fields would
// undo the guard.
void guard_public_targets(platform::HttpSettings& settings) {
  auto resolver = platform::make_system_resolver();
  platform::Resolver& r = *resolver;
  add_guard(settings, std::make_shared<const GuardedState>(GuardedState{std::move(resolver), PublicTargetGuard(r)}),
            public_address_policy());
}

// Resolver and policy are borrowed and must outlive whatever uses `settings`.
void guard_public_targets(ForTesting, platform::HttpSettings& settings, platform::Resolver& resolver,
                          const AddressPolicy& policy) {
  add_guard(settings,
            std::make_shared<const GuardedState>(GuardedState{
                nullptr, PublicTargetGuard(PublicTargetGuard::ForTesting{}, resolver, policy, PublicTargetGuard::kLookupLimit)}),
            policy);
}

Result<HttpClientHandle> build_feed_http_client(ForTesting, platform::Resolver& resolver, std::string extra_ca) {
  return std::make_shared<const platform::HttpClient>(platform::HttpClient::ForTesting{}, feed_settings(resolver),
                                                      std::move(extra_ca));
}

// Goes through the same `guarded_settings` as production, so tests run the real callbacks and
// lookup limit; only the resolver, the policy and the extra certificate text differ.
Result<HttpClientHandle> build_extension_http_client(ForTesting, platform::Resolver& resolver,
                                                     const AddressPolicy& policy, std::string extra_ca) {
  auto state = std::make_shared<const GuardedState>(GuardedState{
      nullptr, PublicTargetGuard(PublicTargetGuard::ForTesting{}, resolver, policy, PublicTargetGuard::kLookupLimit)});
  return std::make_shared<const platform::HttpClient>(platform::HttpClient::ForTesting{},
                                                      guarded_settings(state, policy), std::move(extra_ca));
}

// Gives the phrase by number, independent of what the server wrote in its status line. Codes
// outside the table, such as 306 or 599, yield nothing, and the message then says "Unknown".
std::optional<std::string_view> standard_reason_phrase(uint32_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

// Reads either a number of seconds or an HTTP date and limits the result to 0 through
// `kMaxRetryAfter`. "120" gives 120 s if the maximum allows it, a date 30 s after `now` gives 30
// s, and a past date gives 0. Other text gives no hint.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  if (!is_visible_or_tab(value)) return std::nullopt;
  std::string_view text = unicode::trim(value, " \t");
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  // An empty text, a lone "+" or a sign such as in "-5" fails this test and goes on to the date
  // parser.
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    uint64_t seconds = 0;
    bool overflow = false;
    for (char c : digits) {
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With
      // 1844674407370955161 read so far, a next digit 5 still fits exactly (the 64-bit maximum)
      // and a 6 does not.
      if (seconds > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      seconds = seconds * 10 + d;
    }
    // The limit is applied while the value is still unsigned, so a huge number cannot turn
    // negative in the signed seconds type.
    if (!overflow) return std::chrono::seconds(std::min<uint64_t>(seconds, kMaxRetryAfter.count()));
  }
  std::optional<int64_t> date = platform::parse_http_date(text);
  if (!date) return std::nullopt;
  int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  int64_t wait = std::clamp<int64_t>(*date - now_s, 0, kMaxRetryAfter.count());
  return std::chrono::seconds(wait);
}

// Returns nothing for 200 to 299 and a failure otherwise. A 404 gives "<context>: HTTP 404 (Not
// Found)" and is fatal. Statuses 408, 425, 429 and 500 to 599 may pass with time, so they are
// retryable.
std::optional<HttpFailure> check_http_success_status(std::string_view context, const platform::HttpResponse& response,
                                                     std::chrono::system_clock::time_point now) {
  uint32_t status = response.status();
  if (status >= 200 && status <= 299) return std::nullopt;
  std::string message = fmt::format("{}: HTTP {} ({})", context, status, phrase_or_unknown(status));
  if (status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599)) {
    // Stays empty when the header is absent or unreadable; the failure is retryable either way.
    std::optional<std::chrono::seconds> hint;
    if (auto value = response.header("retry-after")) hint = parse_retry_after(*value, now);
    return HttpFailure::retry(std::move(message), hint);
  }
  return HttpFailure::fatal(std::move(message));
}

HttpFailure describe_http_error(std::string_view context, const platform::HttpError& error) {
  // Must come before the switch: a blocked name arrives as `kConnect` and would otherwise be
  // retried. A lookup that merely timed out is not flagged and does take the retry path.
  if (error.blocked_target) return HttpFailure::fatal(fmt::format("{}: {}", context, BlockedTargetError::kText));
  using Kind = HttpError::Kind;
  switch (error.kind) {
    case Kind::kTimeout:
      return HttpFailure::retry(fmt::format("{}: network timeout: {}", context, error.message));
    case Kind::kConnect:
      return HttpFailure::retry(fmt::format("{}: connection failed (DNS, TLS, or refused): {}", context, error.message));
    case Kind::kSend:
      return HttpFailure::retry(fmt::format("{}: request failed: {}", context, error.message));
    case Kind::kBody:
      return HttpFailure::retry(fmt::format("{}: connection dropped while transferring: {}", context, error.message));
    case Kind::kDecode:
      return HttpFailure::fatal(fmt::format("{}: response decode error: {}", context, error.message));
    // Listed without a default label so that compilers can warn when a new kind is added. "too
    // many redirects" ends up here and is fatal.
    case Kind::kRedirect:
    case Kind::kInvalid:
    case Kind::kCancelled:
      break;
  }
  return HttpFailure::fatal(fmt::format("{}: {}", context, error.message));
}

// Returns the complete body or a failure; bytes read before an error are discarded. A body of
// exactly `max_bytes` is accepted.
std::expected<std::string, HttpFailure> read_body_with_limit(platform::HttpResponse& response, uint64_t max_bytes,
                                                             std::string_view label) {
  auto too_big = [max_bytes] { return HttpFailure::fatal(fmt::format("Download exceeds size limit of {} bytes", max_bytes)); };
  std::optional<uint64_t> declared = response.content_length();
  // Refuses early, before any chunk is read. The header may be absent or differ from the data, so
  // the loop counts for itself.
  if (declared && *declared > max_bytes) return std::unexpected(too_big());
  std::string body;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return std::unexpected(describe_http_error(fmt::format("Failed to read {}", label), chunk.error()));
    if (!*chunk) return body;
    // `body.size()` never exceeds `max_bytes`, so the subtraction cannot wrap, whereas adding the
    // sizes could. With a limit of 10 and 8 bytes held, a chunk of 2 fits and one of 3 is refused
    // before it is stored.
    if ((*chunk)->size() > max_bytes - body.size()) return std::unexpected(too_big());
    body.append(**chunk);
  }
}

// Rewrites a web archive link to the `code_load` host. The path
// /o/r/archive/refs/heads/feature/x.zip becomes /o/r/zip/refs/heads/feature/x. The host is
// lowercased before the comparison, so `hosts.web` has to be in lower case.
std::optional<url::Url> build_extension_archive_url(const url::Url& url, const CodeHostNames& hosts) {
  std::optional<std::string_view> host = domain_of(url);
  if (!host || unicode::ascii_lower(*host) != hosts.web) return std::nullopt;
  const std::vector<std::string>& p = url.path;
  // Six segments are the minimum, because the reference starts at index 5; the later indexing
  // relies on this.
  if (p.size() < 6 || p[2] != "archive" || p[3] != "refs" || (p[4] != "heads" && p[4] != "tags")) return std::nullopt;
  std::string_view last = p.back();
  std::string_view format;
  if (last.ends_with(".zip")) {
    format = "zip";
    last.remove_suffix(4);
  } else if (last.ends_with(".tar.gz")) {
    format = "tar.gz";
    last.remove_suffix(7);
  } else {
    return std::nullopt;
  }
  // A reference may contain slashes. Segments between index 5 and the last are joined first
  // ("feature"), then the file name without its suffix is added ("x"). With six segments this part
  // is empty and no slash is inserted.
  std::string reference = join(p, 5, p.size() - 1);
  if (!reference.empty()) reference += '/';
  reference += last;
  return parse_or_nothing(fmt::format("https://{}/{}/{}/{}/refs/{}/{}", hosts.code_load, p[0], p[1], format, p[4], reference));
}

std::optional<url::Url> raw_content_cdn_url(const url::Url& url, const CodeHostNames& hosts) {
  std::optional<std::string_view> host = domain_of(url);
  if (!host || unicode::ascii_lower(*host) != hosts.raw_content) return std::nullopt;
  const std::vector<std::string>& p = url.path;
  if (p.size() < 3) return std::nullopt;
  return parse_or_nothing(fmt::format("https://{}/gh/{}/{}@{}/{}", hosts.cdn, p[0], p[1], p[2], join(p, 3, p.size())));
}

// Accepts an empty optional so that results of the URL builders can be passed in directly.
// Duplicates of the primary or of an earlier fallback, compared by their normalized text, are
// skipped so that no address is listed twice through this function.
void add_fallback_url(UrlCandidates& candidates, std::optional<url::Url> url) {
  if (!url) return;
  std::string text = url->href();
  if (text == candidates.primary.href()) return;
  for (const url::Url& f : candidates.fallbacks) {
    if (f.href() == text) return;
  }
  candidates.fallbacks.push_back(std::move(*url));
}

// Copies the candidates with the primary first and the fallbacks in the order they were added.
std::vector<url::Url> list_candidate_urls(const UrlCandidates& candidates) {
  std::vector<url::Url> out;
  out.reserve(1 + candidates.fallbacks.size());
  out.push_back(candidates.primary);
  out.insert(out.end(), candidates.fallbacks.begin(), candidates.fallbacks.end());
  return out;
}

}  // namespace nolvo::extensions
