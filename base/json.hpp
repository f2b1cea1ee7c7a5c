#pragma once
// JSON types and the few text rules shared by every record.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nolvo {

using Json = nlohmann::json;
// Records whose key order is part of the contract.
using OrderedJson = nlohmann::ordered_json;

// Shortest text that reads back to `value`, never in exponent form, with ".0" on whole values
// ("1.0", "1.5", "-0.0"); "inf", "-inf" and "NaN" for the special values.
std::string float_text(double value);

// True when `bytes` starts with the UTF-8 byte-order mark, which makes a stored JSON file damaged.
bool has_utf8_bom(std::string_view bytes);

// Parses `text` as JSON; a leading byte-order mark is refused. Returns the parser's message on failure.
std::optional<Json> parse_json_strict(std::string_view text, std::string* error = nullptr);

// Compact text of a JSON value (no spaces), with invalid UTF-8 replaced by U+FFFD.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

}  // namespace nolvo
