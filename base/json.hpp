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

// Shortest digits that read back to `value`, always with a fraction or an exponent: plain for
// magnitudes from 1e-5 to below 1e16 ("1.0", "1.5", "-0.0", "100000.0", "0.00001"), else with an
// exponent ("1e23", "1.5e-7"); "inf", "-inf" and "NaN" for the special values.
std::string float_text(double value);

// True when `bytes` starts with the UTF-8 byte-order mark, which makes a stored JSON file damaged.
bool has_utf8_bom(std::string_view bytes);

// The deepest nesting of arrays and objects accepted from outside; deeper text is refused before
// any code can recurse through it.
inline constexpr size_t kMaxJsonDepth = 256;

// What an object that names a key twice keeps: the last value (as in a map), or every entry in
// the order given, so a record decoder can refuse the repeat (find() then sees the first).
enum class DuplicateKeys { LastWins, Keep };

// The one way JSON text from outside (IPC lines, stored files, anything read back) is parsed:
// nothing nested deeper than kMaxJsonDepth, no NUL byte anywhere, no exception. Fills `error`
// with the parser's message.
std::optional<Json> parse_json(std::string_view text, std::string* error = nullptr);
std::optional<OrderedJson> parse_ordered_json(std::string_view text, std::string* error = nullptr,
                                              DuplicateKeys keys = DuplicateKeys::LastWins);

// For values parsed with DuplicateKeys::Keep: the last member `key` of `object` (nullptr when
// absent or not an object), and a copy in which every repeated key keeps its last value at the
// place of its first.
const OrderedJson* find_last(const OrderedJson& object, std::string_view key);
OrderedJson last_wins(const OrderedJson& value);

// As parse_json, and a leading byte-order mark is refused (a damaged stored file).
std::optional<Json> parse_json_strict(std::string_view text, std::string* error = nullptr);

// Compact text of a JSON value (no spaces), with invalid UTF-8 replaced by U+FFFD.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

}  // namespace nolvo
