/*
 * Routes are kept in the order they were added, and a lookup scans them until one fits both path
 * and method. Paths are compared raw; only a tail capture is percent-decoded, after its prefix has
 * matched.
 */
#include "src/http_server/router.hpp"

#include "base/unicode.hpp"
#include "base/url.hpp"

namespace nolvo::http_server {
namespace {


}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (unicode::iequals(n, name)) return v;
  }
  return std::nullopt;
}

Response bytes_response(unsigned status, std::string_view content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(content_type));
  r.body = std::move(body);
  return r;
}

Response text_response(unsigned status, std::string_view body) {
  return bytes_response(status, "text/plain; charset=utf-8", std::string(body));
}


void Router::add(std::string method, std::string pattern, Handler handler) {
  Route route{std::move(method), std::move(pattern), false, std::move(handler)};
  // "/files/{*path}" is stored as "/files/" with `tail` set; the capture's name is dropped.
  if (const size_t star = route.path.find("{*"); star != std::string::npos) {
    route.path.resize(star);
    route.tail = true;
  }
  routes_.push_back(std::move(route));
}

Router::Match Router::find(std::string_view method, std::string_view path) const {
  bool path_known = false;
  for (const Route& r : routes_) {
    // The strict size comparison keeps "/files/" itself from matching with an empty tail.
    const bool hit = r.tail ? path.size() > r.path.size() && path.starts_with(r.path) : path == r.path;
    if (!hit) continue;
    path_known = true;
    if (r.method != method && !(method == "HEAD" && r.method == "GET")) continue;
    Match m;
    if (r.tail) {
      m.param = url::percent_decode(path.substr(r.path.size()), false);
      // This comes after the method check, so PUT on "/files/%FF" gives 405, not 400.
      if (!unicode::is_valid_utf8(m.param)) return {nullptr, 400, {}};
    }
    // Points into `routes_`: a later `add` may reallocate the vector and leave the match dangling.
    m.handler = &r.handler;
    return m;
  }
  return {nullptr, path_known ? 405u : 404u, {}};
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

}  // namespace nolvo::http_server
