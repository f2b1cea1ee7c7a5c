/*
 * Reads a repository's tag names from its Atom feed and fetches small texts from URLs. Both
 * fetches wrap one send, status check and bounded body read in an attempt closure that
 * retry_with_backoff runs, so a failure stays an HttpFailure until the outermost function reduces
 * it to its message. The text fetch adds a second layer around the retries, which moves on to a
 * fallback URL. Feed text is scanned for marks rather than parsed as XML.
 */
#include "src/extensions/github.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace nolvo::extensions {
namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

// The trimmed text between the first `open` at or after `from` and the next `close`.
std::optional<std::string_view> element_text(std::string_view text, size_t from, std::string_view open,
                                             std::string_view close) {
  // Both marks must be found, so an element cut off before its closing mark counts as absent. The
  // result is a view into `text` and is valid only as long as that text.
  size_t start = text.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return unicode::trim(text.substr(start, end - start), kSpace);
}

// For an id "tag:github.com,2008:Repository/1/v1.2" the last slash leaves "v1.2". An id with no
// slash, or only whitespace after it, falls through to the title, and a blank title gives nothing.
std::optional<std::string> tag_of_entry(std::string_view text, size_t entry) {
  if (auto id = element_text(text, entry, "<id>", "</id>")) {
    size_t slash = id->rfind('/');
    if (slash != std::string_view::npos) {
      std::string_view name = unicode::trim(id->substr(slash + 1), kSpace);
      if (!name.empty()) return std::string(name);
    }
  }
  if (auto title = element_text(text, entry, "<title>", "</title>"); title && !title->empty()) {
    return std::string(*title);
  }
  return std::nullopt;
}

// Only transport failures become errors here. A response with status 404 or 503 is returned as a
// success, so each caller has to check the status itself.
std::expected<platform::HttpResponse, HttpFailure> get(const HttpClientHandle& client, const url::Url& url,
                                                       const std::string& label) {
  platform::HttpRequest request;
  request.url = url;
  auto response = client->send(std::move(request));
  if (!response) return std::unexpected(describe_http_error(label, response.error()));
  return std::move(*response);
}

}  // namespace

std::optional<RepositoryRef> parse_repository_url(std::string_view text, std::string_view web_host) {
  std::string marker = fmt::format("{}/", web_host);
  // The match may sit anywhere in the text, so a scheme is optional. When `web_host` carries a
  // port, the text must carry the same one.
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = rest.substr(0, slash);
  std::string_view repository = rest.substr(slash + 1);
  // Further segments go first, because ".git" is only recognised at the very end. In
  // "octo/tools.git.git/blob/x" this leaves "tools.git.git", and the loop then strips it to
  // "tools". Without a further slash, find gives npos and substr keeps the whole rest.
  repository = repository.substr(0, repository.find('/'));
  while (repository.ends_with(".git")) repository.remove_suffix(4);
  return RepositoryRef{std::string(owner), std::string(repository)};
}

std::vector<std::string> parse_tags_atom_feed(std::string_view text) {
  std::vector<std::string> tags;
  constexpr std::string_view kEntry = "<entry>";
  // The search resumes right after the mark, not after the entry's end, so each mark adds at most
  // one name and nested or unclosed entries still count.
  for (size_t at = text.find(kEntry); at != std::string_view::npos; at = text.find(kEntry, at + kEntry.size())) {
    if (auto tag = tag_of_entry(text, at)) tags.push_back(std::move(*tag));
  }
  return tags;
}

Result<std::vector<std::string>> fetch_github_tags(std::string_view repository, const HttpClientHandle& feed_client,
                                                   const CodeHostNames& hosts, const RetryEnvironment& env) {
  std::optional<RepositoryRef> ref = parse_repository_url(repository, hosts.web);
  if (!ref) return fail(fmt::format("Invalid GitHub repository URL: {}", repository));
  std::string feed_text = fmt::format("https://{}/{}/{}/tags.atom", hosts.web, ref->owner, ref->repository);
  Result<url::Url> feed = url::parse(feed_text);
  if (!feed) return fail(fmt::format("Invalid tags atom URL '{}': {}", feed_text, feed.error().message));
  std::string label = fmt::format("fetch GitHub tags for {}/{}", ref->owner, ref->repository);
  std::function<std::expected<std::string, HttpFailure>()> attempt =
      [&]() -> std::expected<std::string, HttpFailure> {
    auto response = get(feed_client, *feed, label);
    if (!response) return std::unexpected(std::move(response.error()));
    // Checked before the body is read, so the text of an error page is never scanned for tags.
    if (auto status = check_http_success_status(label, *response)) return std::unexpected(std::move(*status));
    return read_body_with_limit(*response, kMaxFetchedTextBytes, "tags atom feed");
  };
  auto body = retry_with_backoff(label, kTextFetchRetryPolicy, nullptr, attempt, env);
  if (!body) return fail(std::move(body.error().message));
  // Bytes that are not valid UTF-8 are replaced before the scan, so a damaged feed still yields
  // names instead of failing.
  return parse_tags_atom_feed(unicode::lossy_utf8(*body));
}

Result<FetchUrlTextResult> fetch_url_text(const url::Url& url, const HttpClientHandle& client,
                                          const CodeHostNames& hosts, const RetryEnvironment& env) {
  UrlCandidates candidates{url, {}};
  add_fallback_url(candidates, raw_content_cdn_url(url, hosts));
  std::function<std::expected<FetchUrlTextResult, HttpFailure>(const url::Url&, const std::string&)> per_url =
      [&](const url::Url& target, const std::string& label) {
        std::function<std::expected<FetchUrlTextResult, HttpFailure>()> attempt =
            [&]() -> std::expected<FetchUrlTextResult, HttpFailure> {
          auto response = get(client, target, label);
          if (!response) return std::unexpected(std::move(response.error()));
          uint32_t status = response->status();
          auto failed = check_http_success_status(label, *response);
          // Only retryable failures leave as errors. A 404 goes on to have its body read and comes
          // back as ok=false with status 404, while a 503 goes to the retry loop.
          if (failed && failed->retryable) return std::unexpected(std::move(*failed));
          auto body = read_body_with_limit(*response, kMaxFetchedTextBytes, "response body");
          if (!body) return std::unexpected(std::move(body.error()));
          return FetchUrlTextResult{status >= 200 && status <= 299, static_cast<uint16_t>(status),
                                    unicode::lossy_utf8(*body)};
        };
        // The retries run inside one candidate, so a URL uses up its attempts before
        // try_url_candidates can turn to the next.
        return retry_with_backoff(label, kTextFetchRetryPolicy, nullptr, attempt, env);
      };
  auto result = try_url_candidates(std::string_view("fetch URL"), candidates, per_url);
  if (!result) return fail(std::move(result.error().message));
  return std::move(*result);
}

}  // namespace nolvo::extensions
