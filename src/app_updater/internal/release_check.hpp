#pragma once
// The update check: the service's release list, release tags as version numbers, their scores,
// and the newest release with an installer that fits this build.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace nolvo::platform {
class HttpClient;
}

namespace nolvo::app_updater {

struct GithubRelease {
  std::string tag_name;  // trimmed; a leading "v" kept
  std::string html_url;  // empty when absent
  std::vector<nlohmann::json> assets;  // raw, unparsed
};

struct GithubReleaseAsset {
  std::string download_url;
  std::string file_name;  // as published
};

struct ReleaseCandidate {
  GithubRelease release;
  GithubReleaseAsset asset;
  uint64_t score = 0;
};

struct UpdateCheckResult {
  bool update_available = false;
  std::string latest_version;
  std::string release_url;
  std::optional<std::string> installer_download_url;
  std::optional<std::string> installer_file_name;
};

// The usable entries of a release list body, in order; anything but a JSON array gives none.
std::vector<GithubRelease> parse_github_releases(std::string_view body);

// The entry as a release when it is a non-draft object with a version-number tag.
std::optional<GithubRelease> github_release_from_json(const nlohmann::json& value);

// True for "[v]N.N.N[-anything]" after trimming white space.
bool is_release_tag(std::string_view tag);

// The ordering score of a version text; never fails (wrapping unsigned arithmetic).
uint64_t version_score(std::string_view text);

// The fitting installer among `assets`: the portable zip, or else the installer executable.
std::optional<GithubReleaseAsset> match_installer_asset(const std::vector<nlohmann::json>& assets, bool portable);

// The highest-scoring release newer than `current_version` with a fitting installer; a later
// entry wins a tie.
std::optional<ReleaseCandidate> select_update_release(const std::vector<GithubRelease>& releases,
                                                      std::string_view current_version, bool portable);

// The answer when nothing newer was found.
UpdateCheckResult no_update(std::string_view current_version);

// {"updateAvailable", "latestVersion", "releaseUrl", "installerDownloadUrl", "installerFileName"}.
nlohmann::ordered_json to_json(const UpdateCheckResult& result);
std::string serialize_update_check_result(const UpdateCheckResult& result);

// A status as the updater's texts write it: "404 Not Found", "599 <unknown status code>".
std::string status_text(uint32_t status);

// "https://{api host}/repos/{owner}/{repository}/releases?per_page=100".
std::string releases_feed_url();

// One GET of `feed_url` with `client`, then the selection. Fails with "Failed to fetch releases
// feed: {}", "GitHub returned status {}" or "Failed to read response body: {}".
Result<UpdateCheckResult> fetch_update_check(const platform::HttpClient& client, const std::string& feed_url,
                                             std::string_view current_version, bool portable);

}  // namespace nolvo::app_updater
