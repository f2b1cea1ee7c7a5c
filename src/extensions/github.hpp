#pragma once
// Repository fetches of the extension catalogue: the tag names of a repository, read from its
// Atom tag feed, and small texts fetched from public URLs. Both block; run them on the blocking
// pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"
#include "src/extensions/http.hpp"
#include "src/extensions/internal/http_retry.hpp"
#include "src/extensions/records.hpp"

namespace nolvo::extensions {

inline constexpr uint64_t kMaxFetchedTextBytes = 2'097'152;

struct RepositoryRef {
  std::string owner;
  std::string repository;

  friend bool operator==(const RepositoryRef&, const RepositoryRef&) = default;
};

// Owner and repository after the first "{web_host}/" in `text`; trailing ".git"s are removed
// from the repository, further segments ignored. Nothing when the host or a piece is missing.
std::optional<RepositoryRef> parse_repository_url(std::string_view text, std::string_view web_host);

// The tag names of an Atom feed by a text scan: per "<entry>", the last "/" segment of the next
// "<id>", else the next "<title>"; both searched to the end of the text. No entity is decoded.
std::vector<std::string> parse_tags_atom_feed(std::string_view text);

// The tag names of `repository` through `feed_client`, with `kTextFetchRetryPolicy`. Fails with
// "Invalid GitHub repository URL: {}" and the texts of the request labelled
// "fetch GitHub tags for {owner}/{repo}".
Result<std::vector<std::string>> fetch_github_tags(std::string_view repository, const HttpClientHandle& feed_client,
                                                   const CodeHostNames& hosts = {},
                                                   const RetryEnvironment& env = real_retry_environment());

// The status and body (lossy UTF-8) of `url`, which `check_public_download_url` passed, through
// the guarded client; a raw-content URL falls back to its CDN form. A non-retryable status is
// answered, not failed.
Result<FetchUrlTextResult> fetch_url_text(const url::Url& url, const HttpClientHandle& client,
                                          const CodeHostNames& hosts = {},
                                          const RetryEnvironment& env = real_retry_environment());

}  // namespace nolvo::extensions
