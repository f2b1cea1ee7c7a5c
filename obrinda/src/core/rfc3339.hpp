#pragma once
// RFC 3339 date-times as nanoseconds since 1970-01-01T00:00:00Z.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrinda::core {

// "2024-01-02T03:04:05Z", with optional fraction and a Z or +hh:mm offset, converted to UTC.
// Nothing when the text is not an RFC 3339 date-time or lies outside the 64-bit range.
std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view text);

// The UTC text of `nanos` ("2024-01-02T03:04:05Z", with a fraction when there is one).
// Nothing when the year would leave 0..9999.
std::optional<std::string> format_rfc3339_nanos(std::int64_t nanos);

}  // namespace obrinda::core
