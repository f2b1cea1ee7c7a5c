/*
 * Renders text for diagnostics as a double-quoted string with escapes, and formats an I/O error
 * around such a string. The input is walked one UTF-8 sequence at a time, so bytes that do not
 * form one still show up, as hex.
 */
#include "obrinda/src/core/debug_text.hpp"

#include <cstdint>
#include <cstdio>

#include "obrinda/src/core/utf8.hpp"

namespace obrinda::core {

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      char buf[8];
      // The cast keeps a negative char from being sign-extended: byte 0xff prints as \xff.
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
      // Longer sequences are copied whole and unescaped.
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
