#include "src/app_updater/distribution.hpp"

#include <cstdlib>

#include "src/app_identity.hpp"

namespace nolvo::app_updater {

bool app_updates_managed_externally() {
  return std::getenv("SNAP") != nullptr || std::getenv("FLATPAK_ID") != nullptr || is_packaged_install();
}

ReleaseFeed default_release_feed() {
  return {[] { return build_update_http_client(std::chrono::seconds(10)); }, releases_feed_url()};
}

Result<UpdateCheckResult> check_for_updates(std::string_view current_version, const ReleaseFeed& feed) {
  if (app_updates_managed_externally()) return no_update(current_version);
  HttpClientHandle client = feed.client();
  return fetch_update_check(*client, feed.url, current_version, portable_cell() != nullptr);
}

}  // namespace nolvo::app_updater
