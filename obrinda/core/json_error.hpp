#pragma once
// The error of the engine's JSON reader: a message and the line and column where reading
// stopped. Records of the engine (footer, ".managed.json", "meta.json", schema) all report
// through it, so their texts share one form.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "obrinda/common/expected.hpp"
#include "obrinda/common/io_error.hpp"

namespace obrinda::core {

enum class JsonErrorCategory : std::uint8_t {
  kSyntax,  // the text is not JSON
  kData,    // JSON, but not the record asked for
  kEof,     // the text ended inside a value
};

struct JsonError {
  JsonErrorCategory category = JsonErrorCategory::kData;
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when the error has no position
  std::size_t column = 0;  // 1-based column of the character concerned; 0 at the start of a line

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JsonResult = common::Expected<T, JsonError>;

// "<message> at line L column C", or the bare message when there is no position.
std::string json_error_text(const JsonError& error);

// Error("<message>", line: L, column: C)
std::string json_error_debug(const JsonError& error);

// The I/O error a JSON failure becomes: unexpected end of file for a truncated text,
// invalid data otherwise; the message is json_error_text().
common::IoError json_error_to_io(const JsonError& error);

}  // namespace obrinda::core
