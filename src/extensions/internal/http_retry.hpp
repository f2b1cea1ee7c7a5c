#pragma once
// Retries of the extension service's requests: the retry presets, the back-off delay, the
// cancellable wait, the attempt loop of one URL and the loop over a URL's fallbacks.
// All loops block the calling thread; run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/extensions/http.hpp"
#include "src/extensions/install_cancellation.hpp"

namespace nolvo::extensions {

inline constexpr std::string_view kHttpLogTarget = "nolvo_file_manager_lib::extensions::http";

struct RetryPolicy {
  std::chrono::milliseconds base_delay;       // before the second attempt, doubled per attempt
  std::chrono::milliseconds max_backoff;      // cap of the doubled delay, before jitter
  std::chrono::milliseconds max_retry_after;  // cap of a delay the server asked for
  uint32_t max_attempts;                      // per URL, the first included
};

inline constexpr RetryPolicy kDownloadRetryPolicy{std::chrono::milliseconds(500), std::chrono::seconds(8),
                                                  std::chrono::seconds(60), 4};
inline constexpr RetryPolicy kTextFetchRetryPolicy{std::chrono::milliseconds(500), std::chrono::seconds(2),
                                                   std::chrono::seconds(5), 2};

// The clock and the sleeper of the loops, replaceable by tests.
struct RetryEnvironment {
  std::function<std::chrono::system_clock::time_point()> now;  // wall clock, for the jitter
  std::function<void(std::chrono::milliseconds)> sleep;         // blocks for one wait or slice
};

// The system clock and std::this_thread::sleep_for.
const RetryEnvironment& real_retry_environment();

// The delay before the attempt after `attempt` (counted from 1): the hint capped at
// `max_retry_after`, else base x 2^(attempt-1) (exponent at most 20) capped at `max_backoff`,
// plus a jitter of at most a quarter taken from the nanoseconds of `now`.
std::chrono::milliseconds compute_retry_delay(const RetryPolicy& policy, uint32_t attempt,
                                              std::optional<std::chrono::milliseconds> retry_after,
                                              std::chrono::system_clock::time_point now);

// Waits `delay`: in one sleep without a flag, else in slices of at most 50 ms, testing the flag
// before each. True when the flag stopped the wait (or is set once the time is up).
bool sleep_unless_cancelled(std::chrono::milliseconds delay, const InstallCancellationFlag& flag,
                            const RetryEnvironment& env = real_retry_environment());

// The attempts at one URL. `cancelled_text` is the failure when the flag is seen; `host`, when
// given, names the URL in the log lines (the download loop's wording).
struct AttemptLoop {
  std::string label;
  std::string cancelled_text;
  std::optional<std::string> host;
  RetryPolicy policy;
  InstallCancellationFlag flag;
  const RetryEnvironment* env = &real_retry_environment();
};

// Runs `attempt` up to `max_attempts` times while it fails retryably, waiting between tries.
// Nothing on success; else the fatal failure, the cancelled text (fatal), or the last retryable
// message with " (after {n} attempts)" (retryable).
std::optional<HttpFailure> run_attempts(const AttemptLoop& loop, const std::function<std::optional<HttpFailure>()>& attempt);

// `run_attempts` with the label's own cancelled text, "{label} cancelled".
template <class T>
std::expected<T, HttpFailure> retry_with_backoff(std::string_view label, const RetryPolicy& policy,
                                                 const InstallCancellationFlag& flag,
                                                 const std::function<std::expected<T, HttpFailure>()>& attempt,
                                                 const RetryEnvironment& env = real_retry_environment()) {
  std::optional<T> value;
  AttemptLoop loop{std::string(label), std::string(label) + " cancelled", std::nullopt, policy, flag, &env};
  std::optional<HttpFailure> failure = run_attempts(loop, [&]() -> std::optional<HttpFailure> {
    auto result = attempt();
    if (!result) return std::move(result.error());
    value.emplace(std::move(*result));
    return std::nullopt;
  });
  if (failure) return std::unexpected(std::move(*failure));
  return std::move(*value);
}

// The label of the URL at `position`: "{what} ({host})", later ones "{what} via fallback ({host})".
std::string candidate_label(std::string_view what, const url::Url& url, size_t position);

// The URL's host text, or "unknown-host".
std::string host_or_unknown(const url::Url& url);

// Tries the candidates in order with `attempts(url, label)`; moves on only after a retryable
// failure (the URL's attempts ran out). Nothing on success, else the failure that ended it, or
// "{what} failed: no URL candidates".
std::optional<HttpFailure> run_url_candidates(
    std::string_view what, const UrlCandidates& candidates,
    const std::function<std::optional<HttpFailure>(const url::Url& url, const std::string& label)>& attempts);

template <class T>
std::expected<T, HttpFailure> try_url_candidates(
    std::string_view what, const UrlCandidates& candidates,
    const std::function<std::expected<T, HttpFailure>(const url::Url& url, const std::string& label)>& attempts) {
  std::optional<T> value;
  std::optional<HttpFailure> failure =
      run_url_candidates(what, candidates, [&](const url::Url& url, const std::string& label) -> std::optional<HttpFailure> {
        auto result = attempts(url, label);
        if (!result) return std::move(result.error());
        value.emplace(std::move(*result));
        return std::nullopt;
      });
  if (failure) return std::unexpected(std::move(*failure));
  return std::move(*value);
}

}  // namespace nolvo::extensions
