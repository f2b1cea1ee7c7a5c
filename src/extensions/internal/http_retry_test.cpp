/*
 * Checks the retry layer of the extension HTTP code from the bottom up: the delay computation, the
 * interruptible sleep, the attempt loop, the walk over fallback URLs, and the log lines and labels
 * these produce. Most cases pass a fake clock and sleeper in, so waits are recorded as numbers and
 * take no real time; one case uses the real clock with a thread. The fake clock stands at a whole
 * second, which makes the jitter zero and lets expected waits be exact, such as 500, 1000 and 2000
 * ms. Cancellation is driven from the sleeper's hook, which sets the shared flag in the middle of
 * a wait.
 */
#include "src/extensions/internal/http_retry.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

#include <future>
#include <memory>
#include <vector>

namespace nolvo::extensions {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::system_clock;

// The cast is needed because the system clock may tick more coarsely than a nanosecond, and such a
// conversion is not implicit.
Clock::time_point at_nanos(int64_t ns) { return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns))); }

// A clock fixed at a whole second (no jitter) and a sleeper that records its waits; `on_sleep`
// runs after each wait.
struct FakeTime {
  // Holds one entry per sleeper call, so a wait cut into slices shows up as several entries.
  std::vector<milliseconds> waits;
  std::function<void()> on_sleep;
  // The sleeper captures `this`, so a copied or moved FakeTime would still record into the old
  // object. Keep it in place and pass `env` on from there.
  RetryEnvironment env{[] { return at_nanos(1'700'000'000'000'000'000); },
                       [this](milliseconds d) {
                         // The wait is recorded before the hook runs, so a slice during which the
                         // flag gets set still appears in `waits`.
                         waits.push_back(d);
                         if (on_sleep) on_sleep();
                       }};
};

// A retryable failure whose message becomes "<label>: network timeout: operation timed out". The
// retry loop then appends its attempt count.
HttpFailure timeout(std::string_view label) {
  return describe_http_error(label, platform::HttpError{platform::HttpError::Kind::kTimeout, "operation timed out"});
}

TEST(ComputeRetryDelay, BackoffJitterAndHints) {
  struct Case {
    const RetryPolicy* policy;
    uint32_t attempt;
    std::optional<milliseconds> hint;
    int64_t clock_ns;
    int64_t expected_ms;
  };
  // Without a hint the delay doubles from 500 ms up to the policy's cap, and jitter is added on
  // top. With d = 500 the jitter is the clock's nanoseconds modulo 126, so 999'999'999 gives 117
  // and a total of 617 ms. The huge attempt number shows the 8000 ms cap, plus 7 of jitter. A hint
  // replaces the doubling, is cut to the policy's own hint cap and gets no jitter.
  const Case cases[] = {
      {&kDownloadRetryPolicy, 1, std::nullopt, 0, 500},
      {&kDownloadRetryPolicy, 2, std::nullopt, 0, 1000},
      {&kDownloadRetryPolicy, 3, std::nullopt, 0, 2000},
      {&kDownloadRetryPolicy, 0, std::nullopt, 0, 500},  // attempt 0 counts as the first
      {&kDownloadRetryPolicy, 1, std::nullopt, 100, 600},  // jitter = nanoseconds, below d/4+1
      {&kDownloadRetryPolicy, 1, std::nullopt, 999'999'999, 500 + 999'999'999 % 126},
      {&kDownloadRetryPolicy, 4'000'000'000u, std::nullopt, 7, 8007},  // exponent stops at 20
      {&kDownloadRetryPolicy, 2, std::nullopt, -5, 1000},  // a clock before 1970 adds nothing
      {&kTextFetchRetryPolicy, 3, std::nullopt, 0, 2000},
      {&kTextFetchRetryPolicy, 1, std::chrono::seconds(300), 123, 5000},  // the preset's cap, no jitter
      {&kDownloadRetryPolicy, 1, std::chrono::seconds(300), 123, 60000},
      {&kDownloadRetryPolicy, 1, milliseconds(7), 123, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compute_retry_delay(*c.policy, c.attempt, c.hint, at_nanos(c.clock_ns)).count(), c.expected_ms)
        << "attempt " << c.attempt << " clock " << c.clock_ns;
  }
  // Tiny delays get no jitter; the jitter never exceeds a quarter.
  RetryPolicy tiny{milliseconds(3), milliseconds(3), milliseconds(1), 2};
  // For d = 3 the quarter rounds down to 0, so the modulus is 1 and any nanosecond value leaves a
  // remainder of 0.
  EXPECT_EQ(compute_retry_delay(tiny, 1, std::nullopt, at_nanos(999)).count(), 3);
  // The third attempt has d = 2000, so the jitter may reach 500 inclusive. The values around 125
  // sit at the bound that a 500 ms delay would have.
  for (int64_t ns : {1, 99, 124, 125, 126, 999'999'999}) {
    auto d = compute_retry_delay(kDownloadRetryPolicy, 3, std::nullopt, at_nanos(ns)).count();
    EXPECT_GE(d, 2000);
    EXPECT_LE(d, 2500);
  }
}

TEST(SleepUnlessCancelled, SlicesOnlyWithAFlag) {
  FakeTime t;
  // With no flag there is nothing to look at between slices, so the wait is made in one piece.
  EXPECT_FALSE(sleep_unless_cancelled(milliseconds(1234), nullptr, t.env));
  EXPECT_EQ(t.waits, std::vector<milliseconds>{milliseconds(1234)});

  t.waits.clear();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(sleep_unless_cancelled(milliseconds(120), flag, t.env));
  // 120 ms splits into two full 50 ms slices and a remainder of 20, so the total asked for is kept
  // exactly.
  EXPECT_EQ(t.waits, (std::vector<milliseconds>{milliseconds(50), milliseconds(50), milliseconds(20)}));

  // A zero delay answers the flag at once.
  t.waits.clear();
  flag->store(true);
  // The flag must be looked at before the first slice: with a zero delay there is no slice after
  // which it could be seen.
  EXPECT_TRUE(sleep_unless_cancelled(milliseconds(0), flag, t.env));
  EXPECT_TRUE(t.waits.empty());

  // A flag set during a 2 s wait is seen after the slice that was running.
  flag->store(false);
  t.on_sleep = [&] { flag->store(true); };
  EXPECT_TRUE(sleep_unless_cancelled(milliseconds(2000), flag, t.env));
  // One 50 ms slice out of the 2000 ms: the hook sets the flag during it, and the check that
  // follows ends the wait.
  EXPECT_EQ(t.waits, std::vector<milliseconds>{milliseconds(50)});
}

// Leaves out the environment argument, so the default clock and sleeper are covered too.
TEST(SleepUnlessCancelled, RealClockNoticesTheFlagWithinASlice) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    flag->store(true);
  });
  // A day asked for: only a sleep that sees the flag returns at all.
  auto slept = std::async(std::launch::async, [&flag] { return sleep_unless_cancelled(std::chrono::hours(24), flag); });
  // Joined before the assertion, because a failing ASSERT returns from the function and destroying
  // a thread that is still joinable terminates the program.
  setter.join();
  // The five minutes are only an upper bound for a slow machine; a working sleep ends about one
  // slice after the flag is set.
  ASSERT_EQ(slept.wait_for(std::chrono::minutes(5)), std::future_status::ready) << "the flag was not seen";
  EXPECT_TRUE(slept.get());
}

TEST(RetryWithBackoff, AlwaysTimingOutGivesUpAfterFourAttempts) {
  FakeTime t;
  int calls = 0;
  std::function<std::expected<int, HttpFailure>()> attempt = [&]() -> std::expected<int, HttpFailure> {
    ++calls;
    return std::unexpected(timeout("get it (public.test)"));
  };
  auto result = retry_with_backoff("get it (public.test)", kDownloadRetryPolicy, nullptr, attempt, t.env);
  ASSERT_FALSE(result);
  EXPECT_EQ(calls, 4);
  // Four attempts have three waits between them; no wait follows the last failure.
  EXPECT_EQ(t.waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000)}));
  // The final error stays retryable, which is what lets the URL walk go on to a fallback after the
  // attempts are used up.
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(result.error().message, "get it (public.test): network timeout: operation timed out (after 4 attempts)");
}

TEST(RetryWithBackoff, ResultsFatalFailuresHintsAndCancellation) {
  FakeTime t;
  int calls = 0;
  // A retryable failure with a hint, then a value.
  std::function<std::expected<int, HttpFailure>()> flaky = [&]() -> std::expected<int, HttpFailure> {
    if (++calls == 1) return std::unexpected(HttpFailure::retry("busy", std::chrono::seconds(300)));
    return 42;
  };
  // The 300 s hint is cut to this policy's cap of 5000 ms, and the second call's value ends the
  // loop.
  EXPECT_EQ(retry_with_backoff("op", kTextFetchRetryPolicy, nullptr, flaky, t.env), 42);
  EXPECT_EQ(t.waits, std::vector<milliseconds>{milliseconds(5000)});

  // A fatal failure is returned at once.
  calls = 0;
  std::function<std::expected<int, HttpFailure>()> fatal = [&]() -> std::expected<int, HttpFailure> {
    ++calls;
    return std::unexpected(HttpFailure::fatal("op: HTTP 404 (Not Found)"));
  };
  // The error comes back unchanged: a fatal failure gets no "(after N attempts)" suffix, and the
  // call count of 1 shows that nothing was retried.
  EXPECT_EQ(retry_with_backoff("op", kDownloadRetryPolicy, nullptr, fatal, t.env).error(),
            HttpFailure::fatal("op: HTTP 404 (Not Found)"));
  EXPECT_EQ(calls, 1);

  // A flag set during the wait ends the loop with "{label} cancelled"; a set flag runs nothing.
  calls = 0;
  t.waits.clear();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  t.on_sleep = [&] { flag->store(true); };
  std::function<std::expected<int, HttpFailure>()> busy = [&]() -> std::expected<int, HttpFailure> {
    ++calls;
    return std::unexpected(HttpFailure::retry("busy"));
  };
  // The 500 ms backoff is sliced because a flag is given. The hook sets the flag in the first
  // slice, so one attempt and one 50 ms wait are all that happen, and the "busy" failure gives way
  // to the cancellation.
  EXPECT_EQ(retry_with_backoff("op", kDownloadRetryPolicy, flag, busy, t.env).error(),
            HttpFailure::fatal("op cancelled"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t.waits, std::vector<milliseconds>{milliseconds(50)});
  // The flag is still set from the call above, so the loop must return before its first attempt
  // and `calls` stays at 1.
  EXPECT_EQ(retry_with_backoff("op", kDownloadRetryPolicy, flag, busy, t.env).error(),
            HttpFailure::fatal("op cancelled"));
  EXPECT_EQ(calls, 1);

  // With zero attempts allowed there is no last failure to hand back, so the loop has to supply an
  // error of its own.
  RetryPolicy none{milliseconds(1), milliseconds(1), milliseconds(1), 0};
  EXPECT_EQ(retry_with_backoff("op", none, nullptr, busy, t.env).error(),
            HttpFailure::fatal("op failed without a captured error"));
}

// Joins the two layers: the URL walk calls `per_url` for each candidate it tries, and that runs
// the whole retry loop for the one URL. `labels` therefore grows once per candidate, not once per
// attempt, and shows which URLs were tried and in what order. The lambdas capture by reference,
// which holds because the walk finishes before `run` returns.
class TryUrlCandidates : public ::testing::Test {
 protected:
  // Runs the candidates with `failures(label)` as each URL's outcome, through the retry loop.
  std::expected<std::string, HttpFailure> run(std::function<std::expected<std::string, HttpFailure>(const std::string&)> outcome) {
    std::function<std::expected<std::string, HttpFailure>(const url::Url&, const std::string&)> per_url =
        [&](const url::Url&, const std::string& label) {
          labels.push_back(label);
          std::function<std::expected<std::string, HttpFailure>()> attempt = [&] { return outcome(label); };
          return retry_with_backoff(label, kDownloadRetryPolicy, nullptr, attempt, t.env);
        };
    return try_url_candidates(std::string_view("fetch it"), candidates, per_url);
  }

  UrlCandidates candidates{*url::parse("https://primary.test/a"), {*url::parse("https://mirror.test/b")}};
  std::vector<std::string> labels;
  FakeTime t;
};

// A fatal failure ends the walk as well as the retry loop, so the mirror's label must not appear.
TEST_F(TryUrlCandidates, A404PrimaryDoesNotTryItsFallback) {
  auto result = run([](const std::string& label) -> std::expected<std::string, HttpFailure> {
    return std::unexpected(HttpFailure::fatal(label + ": HTTP 404 (Not Found)"));
  });
  EXPECT_EQ(result.error().message, "fetch it (primary.test): HTTP 404 (Not Found)");
  EXPECT_EQ(labels, std::vector<std::string>{"fetch it (primary.test)"});
}

TEST_F(TryUrlCandidates, APrimaryTimingOutFallsBackAndTheFallbacksErrorIsReturned) {
  auto result = run([](const std::string& label) -> std::expected<std::string, HttpFailure> {
    return std::unexpected(timeout(label));
  });
  EXPECT_EQ(labels, (std::vector<std::string>{"fetch it (primary.test)", "fetch it via fallback (mirror.test)"}));
  EXPECT_EQ(result.error().message,
            "fetch it via fallback (mirror.test): network timeout: operation timed out (after 4 attempts)");
  // Three waits for each of the two URLs; moving on to the fallback adds no wait of its own.
  EXPECT_EQ(t.waits.size(), 6u);

  labels.clear();
  result = run([](const std::string& label) -> std::expected<std::string, HttpFailure> {
    // Only the fallback's label contains "fallback", so this fails the primary and lets the mirror
    // answer.
    if (label.find("fallback") == std::string::npos) return std::unexpected(timeout(label));
    return "from the mirror";
  });
  EXPECT_EQ(result, "from the mirror");
}

// Collects the warnings of the extension HTTP target while alive.
struct WarningLog {
  WarningLog() {
    log::set_sink([this](const log::Record& r) {
      if (r.level == log::Level::Warn && r.target == kHttpLogTarget) lines.emplace_back(r.message);
    });
  }
  ~WarningLog() { log::set_sink(nullptr); }
  std::vector<std::string> lines;
};

// The optional third field of AttemptLoop selects the wording: without it the host is expected
// inside the label, with it the host is written as "on h.test". Two attempts give one retry line
// and one giving-up line. Each block has its own WarningLog so that the lines do not mix.
TEST(RetryLogLines, PlainAndPerHostWording) {
  FakeTime t;
  auto busy = [] { return std::optional<HttpFailure>(HttpFailure::retry("busy")); };
  RetryPolicy two{milliseconds(500), milliseconds(2000), milliseconds(5000), 2};
  {
    WarningLog log;
    run_attempts(AttemptLoop{"op (h.test)", "op (h.test) cancelled", std::nullopt, two, nullptr, &t.env}, busy);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"op (h.test): attempt 1/2 failed: busy. Retrying in 500ms",
                                                   "op (h.test): giving up after 2 attempts. Last error: busy"}));
  }
  {
    WarningLog log;
    run_attempts(AttemptLoop{"op", "op cancelled", "h.test", two, nullptr, &t.env}, busy);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"op: attempt 1/2 on h.test failed: busy. Retrying in 500ms",
                                                   "op: giving up on h.test after 2 attempts. Last error: busy"}));
  }
  {
    WarningLog log;
    UrlCandidates two_urls{*url::parse("https://a.test/"), {*url::parse("https://b.test/")}};
    run_url_candidates("op", two_urls, [](const url::Url&, const std::string&) {
      return std::optional<HttpFailure>(HttpFailure::retry("busy (after 4 attempts)"));
    });
    // Both URLs fail, yet there is one line: it announces the next fallback, and after the last
    // URL there is none.
    EXPECT_EQ(log.lines, std::vector<std::string>{"op: trying next fallback URL after transient failure"});
  }
}

TEST(CandidateLabels, HostOrUnknown) {
  // The index picks the form: 0 is the primary and anything above it is a fallback. The port is
  // left out of the label, and an IPv6 host keeps its brackets.
  EXPECT_EQ(candidate_label("w", *url::parse("http://127.0.0.1:8080/x"), 0), "w (127.0.0.1)");
  EXPECT_EQ(candidate_label("w", *url::parse("http://[::1]/x"), 2), "w via fallback ([::1])");
  EXPECT_EQ(candidate_label("w", *url::parse("data:text/plain,x"), 0), "w (unknown-host)");
}

}  // namespace
}  // namespace nolvo::extensions
