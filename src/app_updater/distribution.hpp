#pragma once
// Whether a package system manages the program's updates, and the update check as a whole.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "src/app_updater/http_clients.hpp"
#include "src/app_updater/internal/installer_download.hpp"
#include "src/app_updater/internal/release_check.hpp"

namespace nolvo::app_updater {

// True when SNAP or FLATPAK_ID is present (an empty value counts), else `is_packaged_install`.
// Read at each call.
bool app_updates_managed_externally();

// Where the check asks: a client built per check, and the release list URL.
struct ReleaseFeed {
  std::function<HttpClientHandle()> client;
  std::string url;
};

// The check client (5 s to connect, 10 s in all, the release redirect policy) and the
// repository's release list.
ReleaseFeed default_release_feed();

// No update, without a request, when updates are managed externally; else one fetch of the
// feed, choosing the portable installer exactly when the portable cell is set.
Result<UpdateCheckResult> check_for_updates(std::string_view current_version, const ReleaseFeed& feed);

// The installer download's environment in this process: the distribution test, the portable
// cell's folder, the user's Downloads folder, the update client, and `emit` for the events.
InstallerDownloadEnvironment installer_download_environment(
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit);

}  // namespace nolvo::app_updater
