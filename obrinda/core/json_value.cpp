/*
 * Reads a whole JSON text into a JsonValue tree by recursive descent and describes values for
 * error messages. parse_json makes a Parser and calls document(), which reads one value through
 * parse_value and then refuses anything but whitespace after it. parse_value records where a value
 * starts and picks a reader by the first character; arrays and objects call back into it with a
 * greater depth. The readers share one cursor, pos_, and the line data used for positions. The
 * first error is passed straight up, so a failed parse yields no partial tree.
 */
#include "obrinda/core/json_value.hpp"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>

#include "obrinda/core/json_writer.hpp"
#include "obrinda/common/utf8.hpp"

namespace obrinda::core {
namespace {

// Whether a well-formed JSON number's magnitude is below 1 (so that a range error means an
// underflow, not an overflow).
bool is_tiny(std::string_view number) {
  // Requires a non-empty number, as front() reads its first character. Example: 0.05 has no
  // significant integer digit and one zero after the point, so magnitude ends at -1 and the result
  // is true.
  std::size_t i = number.front() == '-' ? 1 : 0;
  std::int64_t magnitude = 0;  // decimal exponent of the first significant digit, plus one
  bool significant = false;
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
    if (number[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
      if (significant) continue;
      if (number[i] != '0') significant = true;
      else --magnitude;
    }
  }
  // A number made of zeros counts as below 1 whatever its exponent.
  if (!significant) return true;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool minus = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    std::int64_t exponent = 0;
    // The cap is applied after each digit, so a very long exponent cannot overflow the product.
    // For 1e-400 magnitude becomes 1 - 400 = -399.
    for (; i < number.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    magnitude += minus ? -exponent : exponent;
  }
  return magnitude <= 0;
}

// Keeps a view of the text, not a copy, so the text must outlive the parser. An instance reads one
// document, since pos_ is not reset.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonResult<JsonValue> document() {
    JsonValue value;
    if (auto ok = parse_value(value, 0); !ok) return std::unexpected(ok.error());
    skip_whitespace();
    if (pos_ < text_.size()) return std::unexpected(peek_error("trailing characters"));
    return value;
  }

 private:
  // Position of the character at `offset` on the current line.
  JsonPosition position_of(std::size_t offset) const {
    return {line_, offset + 1 - line_start_};
  }
  // Position of the last consumed character (column 0 right after a line feed).
  JsonPosition last_position() const { return {line_, pos_ - line_start_}; }

  JsonError error_at(JsonPosition at, std::string message,
                     JsonErrorCategory category = JsonErrorCategory::kSyntax) const {
    return JsonError{category, std::move(message), at.line, at.column};
  }
  // At the end of the text there is no character to point at, so the last consumed one is used.
  JsonError peek_error(std::string message) const {
    if (pos_ >= text_.size()) return error_at(last_position(), std::move(message));
    return error_at(position_of(pos_), std::move(message));
  }
  // The separate category matters to json_error_to_io, which turns it into kUnexpectedEof.
  JsonError eof_error(std::string message) const {
    return error_at(last_position(), std::move(message), JsonErrorCategory::kEof);
  }

  // The line count moves only here. That suffices, as a raw line feed inside a string is refused
  // as a control character and no other token can contain one.
  void skip_whitespace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Requires: at_end() is false.
  char peek() const { return text_[pos_]; }

  JsonResult<void> parse_value(JsonValue& out, std::size_t depth) {
    skip_whitespace();
    if (at_end()) return std::unexpected(eof_error("EOF while parsing a value"));
    // Set before the reader runs, since pos_ then moves on; each reader sets end when it succeeds.
    out.start = position_of(pos_);
    char c = peek();
    switch (c) {
      case 'n': return literal(out, "null", JsonValue::Kind::kNull, false);
      case 't': return literal(out, "true", JsonValue::Kind::kBool, true);
      case 'f': return literal(out, "false", JsonValue::Kind::kBool, false);
      case '"': {
        out.kind = JsonValue::Kind::kString;
        auto ok = parse_string(out.text);
        out.end = position_of(pos_ - 1);
        return ok;
      }
      case '[': return parse_array(out, depth + 1);
      case '{': return parse_object(out, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return std::unexpected(peek_error("expected value"));
    }
  }

  JsonResult<void> literal(JsonValue& out, std::string_view word, JsonValue::Kind kind,
                           bool value) {
    // Stops at the first character that differs, so "nul" is an end-of-text error and "nulx" a
    // syntax error at the x. What follows the word is left to the caller: "nullx" passes here and
    // is refused by the caller's next check.
    for (char expected : word) {
      if (at_end()) return std::unexpected(eof_error("EOF while parsing a value"));
      if (peek() != expected) return std::unexpected(peek_error("expected ident"));
      ++pos_;
    }
    out.kind = kind;
    out.boolean = value;
    out.end = position_of(pos_ - 1);
    return {};
  }

  JsonResult<void> parse_number(JsonValue& out) {
    std::size_t begin = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end()) return std::unexpected(eof_error("EOF while parsing a value"));
    if (peek() == '0') {
      ++pos_;
      // JSON allows no digit after a leading zero: 01 fails at column 2.
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        return std::unexpected(peek_error("invalid number"));
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return std::unexpected(peek_error("invalid number"));
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) return std::unexpected(eof_error("EOF while parsing a value"));
      if (peek() < '0' || peek() > '9') return std::unexpected(peek_error("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return std::unexpected(eof_error("EOF while parsing a value"));
      if (peek() < '0' || peek() > '9') return std::unexpected(peek_error("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    // Taken before the conversion because the range error below reports this position.
    out.end = position_of(pos_ - 1);
    std::string_view digits = text_.substr(begin, pos_ - begin);
    if (!is_float) {
      std::string_view magnitude = negative ? digits.substr(1) : digits;
      std::uint64_t u = 0;
      auto [ptr, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), u);
      // The digits are already checked, so a failed conversion means the number needs more than 64
      // bits. It falls through to the floating point reading: 18446744073709551616 becomes a
      // kFloat.
      if (ec == std::errc()) {
        if (!negative) {
          out.kind = JsonValue::Kind::kUnsigned;
          out.unsigned_value = u;
          return {};
        }
        // Negative magnitudes up to 2^63 fit a signed value. 0 - u wraps in unsigned arithmetic
        // and the cast gives the negative number, for 2^63 the smallest std::int64_t; negating a
        // signed copy would overflow there. -0 is stored as unsigned 0, and -9223372036854775809
        // goes on to the floating point reading.
        if (u <= std::uint64_t{1} << 63) {
          out.kind = u == 0 ? JsonValue::Kind::kUnsigned : JsonValue::Kind::kSigned;
          out.signed_value = u == 0 ? 0 : static_cast<std::int64_t>(0 - u);
          out.unsigned_value = 0;
          return {};
        }
      }
    }
    // from_chars reports too large and too small alike as out of range and leaves d untouched, so
    // is_tiny tells the two apart: 1e-400 reads as 0 and 1e400 is an error.
    double d = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec == std::errc::result_out_of_range && is_tiny(digits)) {
      d = negative ? -0.0 : 0.0;  // below the smallest double: reads as zero
    } else if (ec != std::errc() || !std::isfinite(d)) {
      return std::unexpected(error_at(out.end, "number out of range"));
    }
    out.kind = JsonValue::Kind::kFloat;
    out.float_value = d;
    return {};
  }

  // Requires: pos_ is just after the u. Each digit shifts the value by four bits, so 00e9 gives
  // 0xE9. On success pos_ is after the fourth digit.
  JsonResult<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return std::unexpected(eof_error("EOF while parsing a string"));
      char c = peek();
      std::uint32_t digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return std::unexpected(peek_error("invalid escape"));
      v = v * 16 + digit;
      ++pos_;
    }
    return v;
  }

  // Requires: peek() == '"'. Leaves pos_ after the closing quote.
  JsonResult<void> parse_string(std::string& out) {
    ++pos_;
    while (true) {
      std::size_t run = pos_;
      while (pos_ < text_.size()) {
        auto c = static_cast<std::uint8_t>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      std::string_view chunk = text_.substr(run, pos_ - run);
      // Checking run by run is enough: a run stops at a quote, a backslash or a control byte, all
      // ASCII, or at the end of the text, so no multi-byte sequence is cut in two.
      if (!common::is_valid_utf8(chunk)) {
        return std::unexpected(error_at(last_position(), "invalid unicode code point"));
      }
      out.append(chunk);
      if (at_end()) return std::unexpected(eof_error("EOF while parsing a string"));
      char c = peek();
      ++pos_;
      if (c == '"') return {};
      if (c != '\\') {
        return std::unexpected(error_at(last_position(),
            "control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (at_end()) return std::unexpected(eof_error("EOF while parsing a string"));
      char e = peek();
      ++pos_;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(hi.error());
          char32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(error_at(last_position(), "lone leading surrogate in hex escape"));
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") {
              return std::unexpected(error_at(last_position(), "unexpected end of hex escape"));
            }
            pos_ += 2;
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) {
              return std::unexpected(error_at(last_position(), "lone leading surrogate in hex escape"));
            }
            // Joins the pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          common::append_utf8(out, cp);
          break;
        }
        default:
          return std::unexpected(error_at(last_position(), "invalid escape"));
      }
    }
  }

  JsonResult<void> parse_array(JsonValue& out, std::size_t depth) {
    // Tested before the bracket is consumed, so the error points at it. Nesting uses the call
    // stack, which this limit bounds; exactly kJsonMaxDepth nested containers still pass.
    if (depth > kJsonMaxDepth) return std::unexpected(peek_error("recursion limit exceeded"));
    out.kind = JsonValue::Kind::kArray;
    ++pos_;
    skip_whitespace();
    if (at_end()) return std::unexpected(eof_error("EOF while parsing a list"));
    if (peek() == ']') {
      out.end = position_of(pos_);
      ++pos_;
      return {};
    }
    while (true) {
      // The element is added first and filled in place. The reference stays valid because this
      // list does not grow until parse_value returns.
      out.items.emplace_back();
      if (auto ok = parse_value(out.items.back(), depth); !ok) return ok;
      skip_whitespace();
      if (at_end()) return std::unexpected(eof_error("EOF while parsing a list"));
      char c = peek();
      if (c == ']') {
        out.end = position_of(pos_);
        ++pos_;
        return {};
      }
      if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
      ++pos_;
      skip_whitespace();
      // Without this test [1,] would reach parse_value and fail with "expected value". If the text
      // ends after the comma, the loop goes on and parse_value reports the end.
      if (!at_end() && peek() == ']') return std::unexpected(peek_error("trailing comma"));
    }
  }

  JsonResult<void> parse_object(JsonValue& out, std::size_t depth) {
    if (depth > kJsonMaxDepth) return std::unexpected(peek_error("recursion limit exceeded"));
    out.kind = JsonValue::Kind::kObject;
    ++pos_;
    skip_whitespace();
    if (at_end()) return std::unexpected(eof_error("EOF while parsing an object"));
    if (peek() == '}') {
      out.end = position_of(pos_);
      ++pos_;
      return {};
    }
    while (true) {
      skip_whitespace();
      if (at_end()) return std::unexpected(eof_error("EOF while parsing a value"));
      if (peek() != '"') return std::unexpected(peek_error("key must be a string"));
      JsonMember member;
      if (auto ok = parse_string(member.key); !ok) return ok;
      member.key_end = position_of(pos_ - 1);
      skip_whitespace();
      if (at_end()) return std::unexpected(eof_error("EOF while parsing an object"));
      if (peek() != ':') return std::unexpected(peek_error("expected `:`"));
      ++pos_;
      if (auto ok = parse_value(member.value, depth); !ok) return ok;
      // Added without a look at earlier keys: duplicates stay in the tree in text order, and
      // read_record is what refuses them.
      out.members.push_back(std::move(member));
      skip_whitespace();
      if (at_end()) return std::unexpected(eof_error("EOF while parsing an object"));
      char c = peek();
      if (c == '}') {
        out.end = position_of(pos_);
        ++pos_;
        return {};
      }
      if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
      ++pos_;
      skip_whitespace();
      if (!at_end() && peek() == '}') return std::unexpected(peek_error("trailing comma"));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;  // offset of the current line's first byte
};

}  // namespace

JsonResult<JsonValue> parse_json(std::string_view text) { return Parser(text).document(); }

std::string describe_json_value(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::kUnsigned: return "integer `" + std::to_string(value.unsigned_value) + "`";
    case JsonValue::Kind::kSigned: return "integer `" + std::to_string(value.signed_value) + "`";
    case JsonValue::Kind::kFloat: return "floating point `" + format_json_float(value.float_value) + "`";
    case JsonValue::Kind::kString: {
      // The JSON writer supplies the quotes, so the text 1 is described as string "1" and stays
      // distinct from the integer.
      std::string quoted;
      JsonWriter writer(quoted, JsonLayout::kCompact);
      writer.value(std::string_view(value.text));
      return "string " + quoted;
    }
    case JsonValue::Kind::kArray: return "sequence";
    case JsonValue::Kind::kObject: return "map";
  }
  return "null";
}

}  // namespace obrinda::core
