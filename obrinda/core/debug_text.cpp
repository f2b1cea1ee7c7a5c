/*
 * Turns floats, strings and I/O errors into the debug text that error messages embed. Both float
 * entry points share one template, and the I/O form passes its message through the same quoting as
 * any other text.
 */
#include "obrinda/core/debug_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "obrinda/common/utf8.hpp"

namespace obrinda::core {

namespace {

template <class F>
std::string debug_float(F v) {
  if (v != v) return "NaN";
  if (v == std::numeric_limits<F>::infinity()) return "inf";
  if (v == -std::numeric_limits<F>::infinity()) return "-inf";
  char buf[64];
  // Widening a float to double is exact, so one set of bounds serves both types. The conversions
  // below still take `v` itself, which keeps the shortest digits of its own type: 0.1f prints as
  // 0.1.
  const double magnitude = v < 0 ? -v : v;
  // Zero is below 1e-4 and needs its own test to get the fixed form; negative zero gives "-0.0".
  if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string out(buf, end);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = text.find('e');
  std::string out(text.substr(0, e));
  out += 'e';
  // Reading the exponent as a number drops the padding of to_chars: "1e+16" becomes "1e16" and
  // "1.5e-07" becomes "1.5e-7". The plus sign goes first because from_chars does not accept one.
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  out += std::to_string(exponent);
  return out;
}

}  // namespace

std::string debug_f64(double v) { return debug_float(v); }
std::string debug_f32(float v) { return debug_float(v); }


std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = common::utf8_sequence_length(text, i);
    if (len == 0) {
      char buf[8];
      // The cast keeps a signed char from being sign-extended: 0xff must print as \xff. Just one
      // byte is skipped, so decoding resumes at the next.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<std::uint8_t>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    char c = text[i];
    if (len == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7f) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
          } else {
            out.push_back(c);
          }
      }
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string io_error_debug(const common::IoError& error) {
  return "Custom { kind: " + std::string(common::io_error_kind_name(error.kind)) +
         ", error: " + debug_quote(error.message) + " }";
}

}  // namespace obrinda::core
