#include "lazy_libraries/lazy_library.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

extern "C" {
double nolvo_probe_mix(long a, long b, long c, long d, long e, long f, long g, long h, double x0, double x1,
                       double x2, double x3, double x4, double x5, double x6, double x7, double x8);
int nolvo_probe_format(char* out, unsigned long size, const char* format, ...);
double nolvo_probe_missing(double x);
}

// The probe library is not linked: these trampolines open it on first use.
NOLVO_LAZY_LIBRARY(probe, NOLVO_LAZY_PROBE_PATH)
NOLVO_LAZY_FUNCTION(probe, nolvo_probe_mix)
NOLVO_LAZY_FUNCTION(probe, nolvo_probe_format)
NOLVO_LAZY_FUNCTION(probe, nolvo_probe_missing)

namespace nolvo {
namespace {

// The first calls come from several threads at once, each with arguments in every integer and
// vector register and on the stack, and with a variadic call that passes doubles.
TEST(LazyLibrary, FirstCallsFromManyThreadsForwardEveryArgument) {
  constexpr int kThreads = 8;
  std::vector<double> sums(kThreads);
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      sums[t] = nolvo_probe_mix(t, 1, 2, 3, 4, 5, 6, 7, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5);
      char text[64];
      nolvo_probe_format(text, sizeof text, "%d %.2f %s %.1f %ld", t, 2.25, "x", -1.5, 1L << 40);
      texts[t] = text;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    double ints = t + 2 * 1 + 3 * 2 + 4 * 3 + 5 * 4 + 6 * 5 + 7 * 6 + 8 * 7;
    double reals = 0.5 + 2 * 1.5 + 3 * 2.5 + 4 * 3.5 + 5 * 4.5 + 6 * 5.5 + 7 * 6.5 + 8 * 7.5 + 9 * 8.5;
    EXPECT_EQ(sums[t], ints + reals) << t;
    EXPECT_EQ(texts[t], std::to_string(t) + " 2.25 x -1.5 1099511627776") << t;
  }
}

TEST(LazyLibrary, SymbolLookupAnswersNullForWhatIsMissing) {
  LazyLibrary probe(NOLVO_LAZY_PROBE_PATH);
  EXPECT_NE(probe.symbol("nolvo_probe_mix"), nullptr);
  EXPECT_EQ(probe.symbol("nolvo_probe_missing"), nullptr);
  LazyLibrary absent("libnolvo-absent.so.0");
  EXPECT_EQ(absent.symbol("anything"), nullptr);
}

// A listed function the library lacks ends the process with a message rather than jumping
// anywhere.
TEST(LazyLibraryDeathTest, MissingFunctionEndsTheProcessWithItsName) {
  EXPECT_DEATH(nolvo_probe_missing(1.0), "nolvo_probe_missing");
}

}  // namespace
}  // namespace nolvo
