#pragma once
// JSON with comments and trailing commas, as Windows Terminal writes its settings.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace nolvo::terminals {

// Values nested more than this many arrays or objects deep are refused: the settings file is outside input.
inline constexpr int kMaxJsoncDepth = 256;

// The value of `text`: strict JSON (one value, only space, tab, LF and CR around it) when that
// parses, else the text with its "//" and "/*...*/" comments and the commas before '}' or ']'
// removed outside strings, parsed strictly. Nothing when neither parses. `reduced`, when given,
// tells whether the reduction ran.
std::optional<nlohmann::json> parse_jsonc(std::string_view text, bool* reduced = nullptr);

// `text` without its comments and trailing commas, in one pass; strings are copied unchanged.
std::string reduce_jsonc(std::string_view text);

}  // namespace nolvo::terminals
