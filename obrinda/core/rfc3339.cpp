/*
 * Converts between date-time text and signed nanoseconds by going through a day count and a second
 * within the day. Parsing moves one position through the text, checks each field before the next
 * is read, subtracts the zone offset and only then builds the nanoseconds with overflow checks.
 * Formatting splits the number with floor rounding, so instants before 1970 get a positive time of
 * day. The two day conversions are inverses and both count years from March.
 */
#include "obrinda/core/rfc3339.hpp"

#include <algorithm>
#include <cstdio>

namespace obrinda::core {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must be 1 to 12; the parser checks that before it calls.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (the usual era-based conversion).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month lengths before it regular.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 becomes y = -1, giving era -1 and year
  // 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 gives the days before it: 0 for March, 31 for
  // April, 61 for May.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399 and not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t n) {
  // The position never passes the end of the text, so this unsigned subtraction cannot wrap.
  if (text.size() - pos < n) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return value;
}

// Moves the position only on a match, so after a failed test for 'z' the parser can still look at
// the same character for a sign.
bool expect(std::string_view text, std::size_t& pos, char lower_or_symbol, char upper) {
  if (pos >= text.size() || (text[pos] != lower_or_symbol && text[pos] != upper)) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view text) {
  std::size_t pos = 0;
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-', '-')) return std::nullopt;
  auto month = digits(text, pos, 2);
  if (!month || *month < 1 || *month > 12 || !expect(text, pos, '-', '-')) return std::nullopt;
  auto day = digits(text, pos, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!expect(text, pos, 't', 'T')) return std::nullopt;
  auto hour = digits(text, pos, 2);
  if (!hour || *hour > 23 || !expect(text, pos, ':', ':')) return std::nullopt;
  auto minute = digits(text, pos, 2);
  if (!minute || *minute > 59 || !expect(text, pos, ':', ':')) return std::nullopt;
  auto second = digits(text, pos, 2);
  if (!second || *second > 60) return std::nullopt;

  std::int64_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = kNanosPerSecond;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // The first digit is worth 100,000,000 ns and the ninth 1 ns. After that scale stays 1, and
      // further digits are consumed without being added.
      if (scale > 1) {
        scale /= 10;
        fraction += (text[pos] - '0') * scale;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  std::int64_t offset_seconds = 0;
  if (!expect(text, pos, 'z', 'Z')) {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    const bool negative = text[pos++] == '-';
    auto offset_hour = digits(text, pos, 2);
    if (!offset_hour || *offset_hour > 23 || !expect(text, pos, ':', ':')) return std::nullopt;
    auto offset_minute = digits(text, pos, 2);
    if (!offset_minute || *offset_minute > 59) return std::nullopt;
    // "-04:30" becomes -16,200 seconds; subtracting it below moves the local time forward to UTC.
    offset_seconds = (*offset_hour * 60 + *offset_minute) * 60;
    if (negative) offset_seconds = -offset_seconds;
  }
  if (pos != text.size()) return std::nullopt;

  // Second 60 is counted as 59 here, so the leap second test can compare the UTC time, after the
  // offset, with the last second of a day.
  std::int64_t seconds = days_from_civil(*year, *month, *day) * kSecondsPerDay +
                         *hour * 3600 + *minute * 60 + std::min(*second, 59) - offset_seconds;
  if (*second == 60) {
    // Only the last second of a UTC day can be a leap second.
    if ((seconds % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay != kSecondsPerDay - 1) {
      return std::nullopt;
    }
    fraction = kNanosPerSecond - 1;
  }
  // For one nanosecond before the epoch, seconds -1 and fraction 999,999,999 become 0 and -1.
  // Without this, the smallest value would need -9,223,372,037 whole seconds, whose product
  // overflows.
  if (seconds < 0 && fraction > 0) {
    // Keeps the product in range down to the smallest i64 nanosecond.
    seconds += 1;
    fraction -= kNanosPerSecond;
  }
  std::int64_t nanos = 0;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, fraction, &nanos)) {
    return std::nullopt;
  }
  return nanos;
}

std::optional<std::string> format_rfc3339_nanos(std::int64_t nanos) {
  std::int64_t seconds = nanos / kNanosPerSecond;
  std::int64_t fraction = nanos % kNanosPerSecond;
  // Division truncates toward zero, so -1 ns first gives second 0 and fraction -1; borrowing a
  // second turns that into -1 and 999,999,999.
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t in_day = seconds % kSecondsPerDay;
  if (in_day < 0) {
    in_day += kSecondsPerDay;
    --days;
  }
  const Civil date = civil_from_days(days);
  if (date.year < 0 || date.year > 9999) return std::nullopt;

  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d",
                        static_cast<int>(date.year), date.month, date.day,
                        static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                        static_cast<int>(in_day % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (fraction != 0) {
    int width = 9;
    // For 1,000 ns three zeros go, leaving 1 with width 6, printed as ".000001". The zero test
    // above matters, since a fraction of 0 would never leave this loop.
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    n = std::snprintf(buf, sizeof buf, ".%0*lld", width, static_cast<long long>(fraction));
    out.append(buf, static_cast<std::size_t>(n));
  }
  out.push_back('Z');
  return out;
}

}  // namespace obrinda::core
