/*
 * Joins the updater's parts to the state of this process: who manages updates, whether it runs
 * portable and which clients to use. The portable cell is read at call time, so the identity must
 * be settled first.
 */
#include "src/app_updater/distribution.hpp"

#include <cstdlib>

#include "platform/env.hpp"
#include "src/app_identity.hpp"

namespace nolvo::app_updater {

bool app_updates_managed_externally() {
  return std::getenv("SNAP") != nullptr || std::getenv("FLATPAK_ID") != nullptr || is_packaged_install();
}

ReleaseFeed default_release_feed() {
  return {[] { return build_update_http_client(std::chrono::seconds(10)); }, releases_feed_url()};
}

Result<UpdateCheckResult> check_for_updates(std::string_view current_version, const ReleaseFeed& feed) {
  // Comes before the client is built, so a managed installation makes no request.
  if (app_updates_managed_externally()) return no_update(current_version);
  HttpClientHandle client = feed.client();
  return fetch_update_check(*client, feed.url, current_version, portable_cell() != nullptr);
}

InstallerDownloadEnvironment installer_download_environment(
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit) {
  InstallerDownloadEnvironment env;
  env.managed_externally = app_updates_managed_externally;
  // Having a value here is what makes the download portable: it then demands a portable archive
  // name and skips the Downloads folder.
  if (const PortableCell* cell = portable_cell()) env.portable_folder = cell->portable_root;
  env.downloads_folder = platform::user_downloads_dir;
  env.build_client = build_update_http_client;
  env.emit = std::move(emit);
  return env;
}

}  // namespace nolvo::app_updater
