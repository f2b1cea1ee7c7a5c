/*
 * Checks the parser and the formatter against fixed instants, then against each other. The fixed
 * cases cover offsets, leap seconds, malformed text and both ends of the 64-bit nanosecond range.
 * The last test formats generated values and parses the text back, which must return exactly the
 * same number.
 */
#include "obrinda/core/rfc3339.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace obrinda::core {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(Rfc3339, ParsesTheFormsAndOffsets) {
  struct Case {
    const char* text;
    std::int64_t nanos;
  };
  // The expected values can be worked out by hand: 2000-02-29 is day 11,016, so noon is 11,016 *
  // 86,400 + 43,200 = 951,825,600 seconds. The two leap second rows name the same instant, one of
  // them through an offset.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01t00:00:00z", 0},
      {"1970-01-01T00:00:01.5Z", kSecond + 500'000'000},
      {"1970-01-01T00:00:00.000000001Z", 1},
      {"1970-01-01T00:00:00.1234567899Z", 123'456'789},  // digits past the ninth dropped
      {"1969-12-31T23:59:59Z", -kSecond},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1969-12-31T19:30:00-04:30", 0},
      {"2000-02-29T12:00:00Z", 951'825'600 * kSecond},
      {"2016-12-31T23:59:60Z", 1'483'228'799 * kSecond + 999'999'999},  // leap second
      {"2017-01-01T00:59:60+01:00", 1'483'228'799 * kSecond + 999'999'999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_rfc3339_nanos(c.text), c.nanos) << c.text;
  }
}

TEST(Rfc3339, RefusesWhatIsNotRfc3339OrOutOfRange) {
  // Some entries are well formed and fail for another reason: 1900 is no leap year, 12:00:60 is
  // not at the end of a UTC day, and years 0000 and 9999 do not fit in 64-bit nanoseconds.
  const char* bad[] = {
      "", "1970-01-01", "1970-01-01T00:00:00", "1970-01-01 00:00:00Z", "1970-1-01T00:00:00Z",
      "1970-13-01T00:00:00Z", "1970-00-01T00:00:00Z", "1970-02-29T00:00:00Z",
      "1900-02-29T00:00:00Z", "1970-04-31T00:00:00Z", "1970-01-01T24:00:00Z",
      "1970-01-01T00:60:00Z", "1970-01-01T00:00:61Z", "1970-01-01T12:00:60Z",
      "1970-01-01T00:00:00.Z", "1970-01-01T00:00:00+01", "1970-01-01T00:00:00+24:00",
      "1970-01-01T00:00:00+01:60", "1970-01-01T00:00:00Zx", "1970-01-01T00:00:00Z ",
      "+1970-01-01T00:00:00Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
      "2262-04-11T23:47:16.854775808Z",  // one past the largest i64 nanosecond
  };
  for (const char* text : bad) EXPECT_EQ(parse_rfc3339_nanos(text), std::nullopt) << text;
  EXPECT_EQ(parse_rfc3339_nanos("2262-04-11T23:47:16.854775807Z"),
            std::numeric_limits<std::int64_t>::max());
  // The smallest value parses only because the parser moves negative seconds toward zero before
  // multiplying.
  EXPECT_EQ(parse_rfc3339_nanos("1677-09-21T00:12:43.145224192Z"),
            std::numeric_limits<std::int64_t>::min());
}

TEST(Rfc3339, FormatsUtcWithTheFractionOnlyWhenNotZero) {
  EXPECT_EQ(format_rfc3339_nanos(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339_nanos(-1), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format_rfc3339_nanos(kSecond + 500'000'000), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(format_rfc3339_nanos(1'000), "1970-01-01T00:00:00.000001Z");
  EXPECT_EQ(format_rfc3339_nanos(951'825'600 * kSecond), "2000-02-29T12:00:00Z");
  EXPECT_EQ(format_rfc3339_nanos(std::numeric_limits<std::int64_t>::max()),
            "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(format_rfc3339_nanos(std::numeric_limits<std::int64_t>::min()),
            "1677-09-21T00:12:43.145224192Z");
}

TEST(Rfc3339, FormattedTextParsesBack) {
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same 2000 values on
  // every run.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 2000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    auto nanos = static_cast<std::int64_t>(state);
    // The quotient stays below about 9.3 billion either way, so every third value lies within ten
    // seconds of the epoch.
    if (i % 3 == 0) nanos /= kSecond;  // whole seconds too
    auto text = format_rfc3339_nanos(nanos);
    ASSERT_TRUE(text) << nanos;
    EXPECT_EQ(parse_rfc3339_nanos(*text), nanos) << *text;
  }
}

}  // namespace
}  // namespace obrinda::core
