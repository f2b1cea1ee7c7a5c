/*
 * Decides whether, when and where a failed request is tried again. run_url_candidates walks the
 * URLs and its callback normally uses run_attempts for each one, which takes its delays from
 * compute_retry_delay and waits in sleep_unless_cancelled. The retryable mark on a failure steers
 * both loops: without it they stop at once, with it they go on until attempts or URLs run out.
 */
#include "src/extensions/internal/http_retry.hpp"

#include <fmt/format.h>

#include <limits>
#include <thread>

#include "base/log.hpp"

namespace nolvo::extensions {
namespace {

using std::chrono::milliseconds;

// Bounds how long a wait can go on after the flag is set.
constexpr milliseconds kSlice{50};
// Keeps the shift far below 64 bits however high the attempt number is.
constexpr uint32_t kMaxExponent = 20;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// A negative duration counts as zero; a plain cast would turn it into a huge delay.
uint64_t to_ms(milliseconds d) { return d.count() < 0 ? 0 : static_cast<uint64_t>(d.count()); }

bool is_set(const InstallCancellationFlag& flag) { return flag && flag->load(); }

}  // namespace

const RetryEnvironment& real_retry_environment() {
  // Lives until the program ends, so loops can keep its address.
  static const RetryEnvironment env{[] { return std::chrono::system_clock::now(); },
                                    [](milliseconds d) { std::this_thread::sleep_for(d); }};
  return env;
}

milliseconds compute_retry_delay(const RetryPolicy& policy, uint32_t attempt, std::optional<milliseconds> retry_after,
                                 std::chrono::system_clock::time_point now) {
  // A server's hint skips both the doubling and the jitter: 120 s under the download policy
  // becomes 60 s.
  if (retry_after) return std::min(*retry_after, policy.max_retry_after);
  // Attempts 0 and 1 both give exponent 0. Attempt 3 gives 2, so a base of 500 ms becomes 2000 ms.
  uint32_t exponent = std::min(attempt == 0 ? 0 : attempt - 1, kMaxExponent);
  uint64_t base = to_ms(policy.base_delay);
  // Tested before shifting, because a shift that overflows would silently drop the high bits.
  uint64_t d = base > (std::numeric_limits<uint64_t>::max() >> exponent) ? std::numeric_limits<uint64_t>::max()
                                                                          : base << exponent;
  d = std::min(d, to_ms(policy.max_backoff));
  if (d >= 4) {
    auto since_epoch = now.time_since_epoch();
    uint64_t j = 0;
    // A clock set before 1970 would give a negative remainder, so it adds no jitter.
    if (since_epoch.count() > 0) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
      j = static_cast<uint64_t>(ns % 1'000'000'000);
    }
    // The remainder lies between 0 and d / 4. For d = 500, m is 126, and 300 ns give 300 % 126 =
    // 48, so the delay is 548 ms.
    uint64_t m = d / 4 + 1;
    if (j >= m) j %= m;
    d = saturating_add(d, j);
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<milliseconds::rep>::max());
  return milliseconds(static_cast<milliseconds::rep>(std::min(d, kMax)));
}

bool sleep_unless_cancelled(milliseconds delay, const InstallCancellationFlag& flag, const RetryEnvironment& env) {
  if (!flag) {
    if (delay.count() > 0) env.sleep(delay);
    return false;
  }
  milliseconds remaining = std::max(delay, milliseconds(0));
  for (;;) {
    // With no time left the flag is still read, so a zero delay can also report a cancel. A delay
    // of 120 ms sleeps 50, 50 and 20.
    if (remaining.count() == 0) return flag->load();
    if (flag->load()) return true;
    milliseconds slice = std::min(remaining, kSlice);
    env.sleep(slice);
    remaining -= slice;
  }
}

std::optional<HttpFailure> run_attempts(const AttemptLoop& loop,
                                        const std::function<std::optional<HttpFailure>()>& attempt) {
  const uint32_t max = loop.policy.max_attempts;
  for (uint32_t n = 1; n <= max; ++n) {
    // Also tested before the first attempt, so a flag already set means nothing is sent.
    if (is_set(loop.flag)) return HttpFailure::fatal(loop.cancelled_text);
    std::optional<HttpFailure> failure = attempt();
    if (!failure || !failure->retryable) return failure;
    if (n == max) {
      if (loop.host) {
        log::warn(kHttpLogTarget, "{}: giving up on {} after {} attempts. Last error: {}", loop.label, *loop.host, n,
                  failure->message);
      } else {
        log::warn(kHttpLogTarget, "{}: giving up after {} attempts. Last error: {}", loop.label, n, failure->message);
      }
      // Stays retryable, which is what lets run_url_candidates move on to the next URL.
      return HttpFailure::retry(fmt::format("{} (after {} attempts)", failure->message, n));
    }
    std::optional<milliseconds> hint;
    if (failure->retry_after) hint = std::chrono::duration_cast<milliseconds>(*failure->retry_after);
    // n is the attempt that just failed, so the download policy waits 500, 1000 and 2000 ms before
    // jitter.
    milliseconds delay = compute_retry_delay(loop.policy, n, hint, loop.env->now());
    if (loop.host) {
      log::warn(kHttpLogTarget, "{}: attempt {}/{} on {} failed: {}. Retrying in {}ms", loop.label, n, max, *loop.host,
                failure->message, delay.count());
    } else {
      log::warn(kHttpLogTarget, "{}: attempt {}/{} failed: {}. Retrying in {}ms", loop.label, n, max, failure->message,
                delay.count());
    }
    if (sleep_unless_cancelled(delay, loop.flag, *loop.env)) return HttpFailure::fatal(loop.cancelled_text);
  }
  // Reached only when max_attempts is 0.
  return HttpFailure::fatal(fmt::format("{} failed without a captured error", loop.label));
}

std::string host_or_unknown(const url::Url& url) {
  std::string host = url.host_text();
  return host.empty() ? std::string("unknown-host") : host;
}

std::string candidate_label(std::string_view what, const url::Url& url, size_t position) {
  if (position == 0) return fmt::format("{} ({})", what, host_or_unknown(url));
  return fmt::format("{} via fallback ({})", what, host_or_unknown(url));
}

std::optional<HttpFailure> run_url_candidates(
    std::string_view what, const UrlCandidates& candidates,
    const std::function<std::optional<HttpFailure>(const url::Url& url, const std::string& label)>& attempts) {
  std::vector<url::Url> urls = list_candidate_urls(candidates);
  std::optional<HttpFailure> last;
  for (size_t i = 0; i < urls.size(); ++i) {
    std::optional<HttpFailure> failure = attempts(urls[i], candidate_label(what, urls[i], i));
    if (!failure || !failure->retryable) return failure;
    // Kept so that, when the URLs run out, the caller gets the last one's failure.
    last = std::move(failure);
    if (i + 1 < urls.size()) log::warn(kHttpLogTarget, "{}: trying next fallback URL after transient failure", what);
  }
  if (last) return last;
  // Only an empty candidate list gets here.
  return HttpFailure::fatal(fmt::format("{} failed: no URL candidates", what));
}

}  // namespace nolvo::extensions
