/*
 * Asks the GitHub releases feed whether a newer version with a fitting installer exists.
 * `fetch_update_check` reads the body under a size cap, reduces it to usable releases, and picks
 * the one with the highest `version_score` above the running version that also has a matching
 * asset. Request, status and read failures come back as errors, while a body that does not parse
 * or holds no candidate ends as "no update". The parsing, scoring and selection steps keep no
 * state between calls.
 */
#include "src/app_updater/internal/release_check.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "platform/http.hpp"
#include "src/extensions/http.hpp"

namespace nolvo::app_updater {
namespace {

// More than a first page of releases ever holds.
constexpr size_t kMaxBodyBytes = 32u << 20;

// Empty text counts as no digits, which is what makes `is_release_tag` refuse an empty piece, as
// in "1..2".
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digits with an optional leading '+'; 0 for anything else or more than 64 bits.
uint64_t read_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!all_digits(s)) return 0;
  uint64_t value = 0;
  for (char c : s) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a further 5 gives exactly
    // UINT64_MAX and passes, while a further 6 lowers the bound to 1844674407370955160 and the
    // result is 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Null when the member is missing or not a string. The pointer refers into `object`, so it holds
// only while that value lives unchanged.
const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Takes the first asset in feed order with the suffix and a URL. Malformed entries are passed
// over, whereas `match_installed` ends its search at them.
std::optional<GithubReleaseAsset> match_portable(const std::vector<nlohmann::json>& assets) {
  constexpr std::string_view kSuffix = "-windows-portable.zip";
  for (const nlohmann::json& asset : assets) {
    if (!asset.is_object()) continue;
    const std::string* name = string_member(asset, "name");
    if (name == nullptr || !unicode::ascii_lower(*name).ends_with(kSuffix)) continue;
    const std::string* url = string_member(asset, "browser_download_url");
    if (url != nullptr) return GithubReleaseAsset{*url, *name};
  }
  return std::nullopt;
}

// A name holding "setup" or "nsis" wins at once; any other .exe is just remembered. For "App.exe"
// followed by "App-setup.exe" the second is returned.
std::optional<GithubReleaseAsset> match_installed(const std::vector<nlohmann::json>& assets) {
  std::optional<GithubReleaseAsset> fallback;
  for (const nlohmann::json& asset : assets) {
    const std::string* name = asset.is_object() ? string_member(asset, "name") : nullptr;
    // An entry without a usable name ends the search with no asset, even when a fallback was
    // already found.
    if (name == nullptr) return std::nullopt;
    std::string lower = unicode::to_lower(*name);
    if (!lower.ends_with(".exe") || lower.find("portable") != std::string::npos) continue;
    const std::string* url = string_member(asset, "browser_download_url");
    if (url == nullptr) return std::nullopt;
    if (lower.find("setup") != std::string::npos || lower.find("nsis") != std::string::npos) {
      return GithubReleaseAsset{*url, *name};
    }
    // Keeps the first plain .exe, so later ones do not displace it.
    if (!fallback) fallback = GithubReleaseAsset{*url, *name};
  }
  return fallback;
}

}  // namespace

std::string status_text(uint32_t status) {
  auto phrase = extensions::standard_reason_phrase(status);
  return fmt::format("{:03} {}", status, phrase ? *phrase : "<unknown status code>");
}

// Accepts exactly three numeric pieces before the first '-', after trimming and at most one 'v'.
// "v2.4.0-beta.1" passes on its core "2.4.0", "2.4" has too few pieces, and the text after the
// dash is not checked.
bool is_release_tag(std::string_view tag) {
  tag = unicode::trim(tag);
  if (tag.starts_with('v')) tag.remove_prefix(1);
  if (tag.empty() || tag[0] < '0' || tag[0] > '9') return false;
  std::string_view core = tag.substr(0, tag.find('-'));
  int pieces = 0;
  for (;;) {
    size_t dot = core.find('.');
    if (!all_digits(core.substr(0, dot))) return false;
    ++pieces;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return pieces == 3;
}

std::optional<GithubRelease> github_release_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto draft = value.find("draft");
  // A release counts only when "draft" is present and false; a missing or non-boolean value drops
  // it.
  if (draft == value.end() || !draft->is_boolean() || draft->get<bool>()) return std::nullopt;
  const std::string* tag = string_member(value, "tag_name");
  if (tag == nullptr || !is_release_tag(*tag)) return std::nullopt;
  GithubRelease release;
  // Stored trimmed because `version_score` does not trim.
  release.tag_name = std::string(unicode::trim(*tag));
  if (const std::string* html = string_member(value, "html_url")) release.html_url = *html;
  auto assets = value.find("assets");
  // Without an asset array the release is kept but can never match an installer.
  if (assets != value.end() && assets->is_array()) release.assets = assets->get<std::vector<nlohmann::json>>();
  return release;
}

std::vector<GithubRelease> parse_github_releases(std::string_view body) {
  std::vector<GithubRelease> releases;
  std::optional<Json> list = parse_json(body);
  if (!list || !list->is_array()) return releases;
  for (const Json& entry : *list) {
    if (auto release = github_release_from_json(entry)) releases.push_back(std::move(*release));
  }
  return releases;
}

// Maps a version to one number, so that comparing versions is comparing integers. "2.4.0" gives
// (2,000,000 + 4,000 + 0) * 100,000 + 99,999 = 200,400,099,999, and "2.4.0-beta.1" gives
// 200,400,000,000 + 20,000 + 1, which is lower. The order holds for minor and patch numbers below
// 1,000 and pre-release numbers below 10,000.
uint64_t version_score(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  size_t dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  uint64_t parts[3] = {0, 0, 0};
  // Missing parts stay 0, so "2.4" scores like "2.4.0".
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    parts[i] = read_u64(core.substr(0, dot));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  uint64_t base = (parts[0] * 1'000'000 + parts[1] * 1'000 + parts[2]) * 100'000;
  // A final version takes the top of its range, above its alpha, beta and rc builds.
  if (dash == std::string_view::npos) return base + 99'999;
  std::string_view pre = text.substr(dash + 1);
  std::string lower = unicode::ascii_lower(pre.substr(0, 5));
  uint64_t label = lower.starts_with("alpha") ? 10'000 : lower.starts_with("beta") ? 20'000 : lower.starts_with("rc") ? 30'000 : 0;
  // Joins the digits of the whole suffix: "rc.1" gives 1 and "beta.1.2" gives 12. A suffix without
  // digits adds 0.
  std::string digits;
  for (char c : pre) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return base + label + read_u64(digits);
}

std::optional<GithubReleaseAsset> match_installer_asset(const std::vector<nlohmann::json>& assets, bool portable) {
  return portable ? match_portable(assets) : match_installed(assets);
}

std::optional<ReleaseCandidate> select_update_release(const std::vector<GithubRelease>& releases,
                                                      std::string_view current_version, bool portable) {
  const uint64_t current = version_score(current_version);
  std::optional<ReleaseCandidate> best;
  for (const GithubRelease& release : releases) {
    uint64_t score = version_score(release.tag_name);
    // Needs a score strictly above the running version. On a tie between two releases the later
    // one in the feed replaces the earlier.
    if (score <= current || (best && score < best->score)) continue;
    auto asset = match_installer_asset(release.assets, portable);
    // A release without a fitting asset does not become `best`, so an older one that has an
    // installer can still be offered.
    if (asset) best = ReleaseCandidate{release, std::move(*asset), score};
  }
  return best;
}

// Reports the running version as the latest one, with an empty release URL and no installer.
UpdateCheckResult no_update(std::string_view current_version) {
  return UpdateCheckResult{false, std::string(current_version), "", std::nullopt, std::nullopt};
}

nlohmann::ordered_json to_json(const UpdateCheckResult& r) {
  // Absent values are written as null, so both installer keys are present in every answer.
  auto optional = [](const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); };
  OrderedJson out = OrderedJson::object();
  out["updateAvailable"] = r.update_available;
  out["latestVersion"] = r.latest_version;
  out["releaseUrl"] = r.release_url;
  out["installerDownloadUrl"] = optional(r.installer_download_url);
  out["installerFileName"] = optional(r.installer_file_name);
  return out;
}

std::string serialize_update_check_result(const UpdateCheckResult& result) { return dump_compact(to_json(result)); }

std::string releases_feed_url() {
  return fmt::format("https://{}/repos/{}/{}/releases?per_page=100", NOLVO_RELEASE_API_HOST, NOLVO_RELEASE_OWNER,
                     NOLVO_RELEASE_REPOSITORY);
}

Result<UpdateCheckResult> fetch_update_check(const platform::HttpClient& client, const std::string& feed_url,
                                             std::string_view current_version, bool portable) {
  platform::HttpRequest request;
  auto url = url::parse(feed_url);
  if (!url) return fail(fmt::format("Failed to fetch releases feed: {}", url.error().message));
  request.url = std::move(*url);
  request.headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", "nolvo-file-manager"}};
  auto response = client.send(std::move(request));
  if (!response) return fail(fmt::format("Failed to fetch releases feed: {}", response.error().message));
  if (response->status() < 200 || response->status() > 299) {
    return fail(fmt::format("GitHub returned status {}", status_text(response->status())));
  }
  std::string body;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) return fail(fmt::format("Failed to read response body: {}", chunk.error().message));
    // An empty optional inside a successful result marks the end of the body; a failed read was
    // handled above.
    if (!*chunk) break;
    // Checked before appending, so `body` never grows past the cap.
    if (body.size() + (*chunk)->size() > kMaxBodyBytes) return fail("Failed to read response body: response too large");
    body.append(**chunk);
  }
  auto candidate = select_update_release(parse_github_releases(unicode::lossy_utf8(body)), current_version, portable);
  if (!candidate) return no_update(current_version);
  // `version` is a view into the candidate's tag, which must stay in place: the return below moves
  // the URL and asset strings but copies from the tag.
  std::string_view version = candidate->release.tag_name;
  while (version.starts_with('v')) version.remove_prefix(1);
  return UpdateCheckResult{true, std::string(version), std::move(candidate->release.html_url),
                           std::move(candidate->asset.download_url), std::move(candidate->asset.file_name)};
}

}  // namespace nolvo::app_updater
