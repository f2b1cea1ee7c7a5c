#pragma once
// The engine's JSON writer: appends to a string, compact (no blanks at all) or pretty (two
// spaces a level, members as "key": value, one per line, empty containers as [] and {}).
// The caller drives it in document order; it checks nothing about nesting.

#include <cstdint>
#include <string>
#include <string_view>

namespace obrinda::core {

enum class JsonLayout : std::uint8_t { kCompact, kPretty };

class JsonWriter {
 public:
  // Requires: `out` outlives the writer.
  JsonWriter(std::string& out, JsonLayout layout) : out_(out), layout_(layout) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member; the member's value follows.
  void key(std::string_view name);

  void value(std::uint64_t v);
  void value(std::uint32_t v) { value(static_cast<std::uint64_t>(v)); }
  void value(std::int64_t v);
  void value(double v);  // shortest round-trip text; whole numbers get ".0"; NaN and infinities as null
  void value(bool v);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void null();

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();  // separator and indentation of an array element
  void indent();

  std::string& out_;
  JsonLayout layout_;
  std::size_t depth_ = 0;
  bool has_value_ = false;   // the innermost open container holds an element already
  bool after_key_ = false;   // the next value is a member's value
};

// `text` as a JSON string: quotes, \" \\ \b \t \n \f \r, other controls as \u00xx.
void append_json_string(std::string& out, std::string_view text);

// A double as the writer prints it.
std::string format_json_float(double v);

}  // namespace obrinda::core
