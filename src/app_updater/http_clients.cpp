/*
 * Builds the updater's two kinds of HTTP client on one system resolver: a shared one made on first
 * use and then kept, and update clients made anew per call with their own time limits and redirect
 * check.
 */
#include "src/app_updater/http_clients.hpp"

#include "platform/resolver.hpp"
#include "src/app_updater/internal/release_guard.hpp"

namespace nolvo::app_updater {
namespace {

// The system resolver, kept for the life of the program.
platform::Resolver& system_resolver() {
  static const std::unique_ptr<platform::Resolver> resolver = platform::make_system_resolver();
  return *resolver;
}

}  // namespace

const std::string& program_user_agent() {
  static const std::string agent = std::string("nolvo-file-manager/") + NOLVO_VERSION + " (+" + NOLVO_PROJECT_PAGE + ")";
  return agent;
}

platform::HttpSettings shared_client_settings() {
  platform::HttpSettings s;
  s.user_agent = program_user_agent();
  s.connect_timeout = std::chrono::seconds(15);
  s.total_timeout = std::nullopt;
  s.max_redirects = 5;
  // Reads `connect_timeout`, so it has to follow that assignment; the lookup is given the same 15
  // s.
  s.lookup = platform::resolver_lookup(system_resolver(), s.connect_timeout);
  return s;
}

Result<HttpClientHandle> SharedHttpClientCell::get() {
  // Callers arriving during the build block here, and `value_` is not written again once it
  // returns, so it can be read without a lock. Should `build_` throw, the flag stays unset and the
  // next call tries again.
  std::call_once(once_, [this] { value_ = build_(); });
  return value_;
}

Result<HttpClientHandle> shared_http_client() {
  // libcurl builds a transfer per request, so building the client itself cannot fail.
  static SharedHttpClientCell cell([]() -> Result<HttpClientHandle> {
    return std::make_shared<const platform::HttpClient>(shared_client_settings());
  });
  return cell.get();
}

HttpClientHandle build_update_http_client(std::chrono::seconds total) {
  platform::HttpSettings s;
  s.connect_timeout = std::chrono::seconds(5);
  s.total_timeout = total;
  s.max_redirects = 10;
  s.hop_check = check_release_redirect;
  s.lookup = platform::resolver_lookup(system_resolver(), s.connect_timeout);
  return std::make_shared<const platform::HttpClient>(std::move(s));
}

}  // namespace nolvo::app_updater
