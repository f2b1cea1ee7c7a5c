#include "platform/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace nolvo::platform {
namespace {

constexpr long kMaxRedirects = 10;

// State of one transfer, shared with curl's callbacks.
struct Transfer {
  CURL* curl;
  ResponseSink& sink;
  bool location_seen = false;   // the header block being read names a redirect target
  bool final_response = false;  // on_status has been called
  bool body_wanted = true;
  bool sink_stopped = false;
};

// A 3xx answer that names a Location is one curl follows (304 Not Modified aside).
bool is_followed(long status, bool location_seen) {
  return location_seen && status >= 300 && status < 400 && status != 304;
}

// Hands the final response's status to the sink once. False: the body is not wanted.
bool report_status(Transfer& t) {
  if (t.final_response) return t.body_wanted;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  t.final_response = true;
  t.body_wanted = t.sink.on_status(static_cast<uint32_t>(status));
  return t.body_wanted;
}

// Sees each header line; at the blank line that ends a block, decides whether the block is the
// final response's (curl follows a redirect that names a Location, so that block is not).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.location_seen = false;
  } else if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l')) {
    std::string lower;
    for (char c : line.substr(0, 9)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "location:") t.location_seen = true;
  } else if ((line == "\r\n" || line == "\n") && !t.final_response) {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    bool interim = status < 200;
    if (!interim && !is_followed(status, t.location_seen) && !report_status(t)) {
      return 0;  // ends the transfer before the body
    }
  }
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!report_status(t)) return CURL_WRITEFUNC_ERROR;
  if (!t.sink.on_body(std::string_view(data, size * count))) {
    t.sink_stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

class CurlClient final : public HttpClient {
 public:
  std::expected<uint32_t, HttpError> get(std::string_view url, ResponseSink& sink) override {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpError{HttpError::Stage::Request, "failed to create a transfer"});
    Transfer t{curl.get(), sink};
    char error[CURL_ERROR_SIZE] = {};
    std::string address(url);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is no response of the server's.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    CURLcode code = curl_easy_perform(c);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (t.final_response && !t.body_wanted) return static_cast<uint32_t>(status);  // stopped by on_status
    if (code == CURLE_OK) {
      report_status(t);
      return static_cast<uint32_t>(status);
    }
    std::string message = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
    HttpError::Stage stage = t.sink_stopped     ? HttpError::Stage::Sink
                             : t.final_response ? HttpError::Stage::Body
                                                : HttpError::Stage::Request;
    return std::unexpected(HttpError{stage, std::move(message)});
  }
};

}  // namespace

HttpClient& default_http_client() {
  static CurlClient client;
  return client;
}

}  // namespace nolvo::platform
