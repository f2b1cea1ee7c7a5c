#pragma once
// Outgoing HTTP: one GET with its body streamed to the caller. A small interface, so the shared
// HTTP core with its outbound checks can take the client's place later.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nolvo::platform {

// Receives one response. Calls come in order: on_status once, then on_body for each piece.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // The status of the final response (after redirects), once its headers are in. False leaves
  // the body unread; the GET then succeeds with that status.
  virtual bool on_status(uint32_t status) = 0;
  // The next piece of the body. False stops the transfer with HttpError::Stage::Sink.
  virtual bool on_body(std::string_view bytes) = 0;
};

struct HttpError {
  enum class Stage {
    Request,  // no final response: the address, connection, TLS or a redirect failed
    Body,     // the final response's body could not be read to its end
    Sink,     // the sink stopped the transfer
  };
  Stage stage;
  std::string message;  // the client's own text
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a GET for `url` and streams the answer into `sink`; the final status on success.
  // Requires: `sink` outlives the call.
  virtual std::expected<uint32_t, HttpError> get(std::string_view url, ResponseSink& sink) = 0;
};

// The libcurl client: http and https only, on the first address and every redirect; at most 10
// redirects; no time-out of its own, no extra headers. Each call uses a transfer of its own, so
// calls may run on several threads at once. Blocks the calling thread.
HttpClient& default_http_client();

}  // namespace nolvo::platform
