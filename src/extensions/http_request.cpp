/*
 * Turns an extension's request into a platform request and the answer into an
 * ExtensionHttpResponse, applying the host patterns at three points. URL, method, client, headers
 * and body size are checked in that order, and the first failure returns before send(). During
 * send() the hop check tests redirect targets; afterwards the final URL is tested before the body
 * is read. An HTTP error status is still a successful result, with `ok` false.
 */
#include "src/extensions/http_request.hpp"

#include <fmt/format.h>

#include "src/extensions/http.hpp"
#include "src/extensions/internal/http_rules.hpp"

namespace nolvo::extensions {

Result<ExtensionHttpResponse> send_extension_http_request(const Result<app_updater::HttpClientHandle>& client,
                                                          const std::vector<std::string>& patterns,
                                                          const ExtensionHttpRequest& request) {
  auto url = check_http_request_url(request.url, &patterns);
  if (!url) return std::unexpected(url.error());
  auto method = parse_http_method(request.method);
  if (!method) return std::unexpected(method.error());
  // Tested after the URL and method, so a bad request reports its own error even when the client
  // could not be built.
  if (!client) return std::unexpected(client.error());

  platform::HttpRequest http;
  http.method = std::move(*method);
  http.url = std::move(*url);
  http.timeout = request_timeout(request.timeout_ms);
  for (const auto& [name, value] : request.headers) {
    if (is_forbidden_request_header(name)) {
      return fail(fmt::format("Request header '{}' is not allowed", name), ErrorKind::kAccessDenied);
    }
    http.headers.push_back({name, value});
  }
  if (request.body) {
    if (auto fits = check_request_body_size(request.body->size()); !fits) return std::unexpected(fits.error());
    http.body = *request.body;
  }
  // A refused hop ends the request with the allow-list's own text.
  std::optional<Error> refused_hop;
  // Called while send() runs. The callback can only return an HttpError, so the original Error is
  // kept in `refused_hop` for the caller.
  http.hop_check = [&](const url::Url& target, size_t) -> std::expected<void, platform::HttpError> {
    auto allowed = check_http_request_url(target.href(), &patterns);
    if (allowed) return {};
    refused_hop = allowed.error();
    return std::unexpected(platform::HttpError{platform::HttpError::Kind::kRedirect, allowed.error().message, true});
  };

  auto response = (*client)->send(std::move(http));
  if (!response) {
    if (refused_hop) return std::unexpected(*refused_hop);
    return fail(fmt::format("HTTP request failed: {}", response.error().message));
  }
  if (auto final_url = check_http_request_url(response->url().href(), &patterns); !final_url) {
    return std::unexpected(final_url.error());
  }
  ExtensionHttpResponse answer;
  answer.status = static_cast<uint16_t>(response->status());
  answer.ok = answer.status >= 200 && answer.status <= 299;
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(response->headers().size());
  for (const platform::HttpHeader& h : response->headers()) headers.emplace_back(h.name, h.value);
  answer.headers = collect_response_headers(headers);
  // Only the message survives: the retryable flag and any retry hint are dropped, as nothing here
  // retries.
  auto body = read_body_with_limit(*response, kMaxResponseBodyBytes, "HTTP response body");
  if (!body) return fail(std::move(body.error().message));
  answer.body = std::move(*body);
  return answer;
}

}  // namespace nolvo::extensions
