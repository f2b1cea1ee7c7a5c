#include "base/json.hpp"

#include <charconv>
#include <cmath>

namespace nolvo {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];  // a fixed-notation double needs at most ~330 characters
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

bool has_utf8_bom(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

std::optional<Json> parse_json_strict(std::string_view text, std::string* error) {
  if (has_utf8_bom(text)) {
    if (error) *error = "byte-order mark at the start of the text";
    return std::nullopt;
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace nolvo
