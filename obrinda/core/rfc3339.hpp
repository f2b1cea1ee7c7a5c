#pragma once
// RFC 3339 date-time text for the engine's dates (nanoseconds since the Unix epoch, UTC).
// Written by hand: the standard library at hand has no calendar parsing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrinda::core {

// Nanoseconds since 1970-01-01T00:00:00Z; nullopt for text that is not RFC 3339 or out of range.
// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", 'T' and 'Z' in either case; digits
// of the fraction past the ninth are dropped. A leap second is accepted only at 23:59:60 UTC
// and reads as 23:59:59.999999999.
std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view text);

// RFC 3339 text in UTC ("Z"), seconds fraction only when not zero (1 to 9 digits, trailing
// zeros dropped); nullopt for a year outside 0..9999.
std::optional<std::string> format_rfc3339_nanos(std::int64_t nanos);

}  // namespace obrinda::core
