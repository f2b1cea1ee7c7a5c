/*
 * Appends JSON text to the caller's string as calls arrive, keeping no tree. Separators are
 * written before an element, never after it, and depend on two flags: has_value_ asks for a comma,
 * after_key_ suppresses it between a key and its value. A key call must therefore be followed by
 * one value or one container.
 */
#include "obrinda/core/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace obrinda::core {

void append_json_string(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
    // controls.
    auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      default:
        // Continues the for loop, leaving the byte in the pending run that starts at `run` and is
        // copied in one piece later.
        if (c >= 0x20) continue;
    }
    out.append(text.substr(run, i - run));
    run = i + 1;
    if (escape != nullptr) {
      out += escape;
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

std::string format_json_float(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, end);
  std::size_t e = text.find('e');
  if (e != std::string::npos) {
    // to_chars writes 1e300 as "1e+300"; dropping the plus and inserting ".0" before the exponent
    // yields "1.0e300".
    if (e + 1 < text.size() && text[e + 1] == '+') text.erase(e + 1, 1);
    if (text.find('.') == std::string::npos) text.insert(e, ".0");
  } else if (text.find('.') == std::string::npos) {
    text += ".0";
  }
  return text;
}

void JsonWriter::indent() {
  out_.push_back('\n');
  out_.append(depth_ * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no siblings, so it gets neither comma nor line break.
  if (depth_ == 0) return;
  if (has_value_) out_.push_back(',');
  if (layout_ == JsonLayout::kPretty) indent();
}

void JsonWriter::key(std::string_view name) {
  if (has_value_) out_.push_back(',');
  if (layout_ == JsonLayout::kPretty) indent();
  append_json_string(out_, name);
  out_ += layout_ == JsonLayout::kPretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  ++depth_;
  // The parent's flag need not be saved: close() sets it to true, since the finished container is
  // itself an element of the parent.
  has_value_ = false;
}

void JsonWriter::close(char bracket) {
  // Lowered before indenting, so the bracket lines up with the line that opened the container. An
  // empty one skips the indent and stays "[]".
  --depth_;
  if (has_value_ && layout_ == JsonLayout::kPretty) indent();
  out_.push_back(bracket);
  has_value_ = true;
}

void JsonWriter::value(std::uint64_t v) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
  has_value_ = true;
}

void JsonWriter::value(std::int64_t v) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
  has_value_ = true;
}

void JsonWriter::value(double v) {
  before_value();
  out_ += format_json_float(v);
  has_value_ = true;
}

void JsonWriter::value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  has_value_ = true;
}

void JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  has_value_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
  has_value_ = true;
}

}  // namespace obrinda::core
