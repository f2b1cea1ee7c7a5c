/*
 * Renders a JsonError as a message or in debug form and converts it to an I/O error that carries
 * the message with its position.
 */
#include "obrinda/core/json_error.hpp"

#include "obrinda/core/debug_text.hpp"

namespace obrinda::core {

std::string json_error_text(const JsonError& error) {
  if (error.line == 0) return error.message;
  return error.message + " at line " + std::to_string(error.line) + " column " +
         std::to_string(error.column);
}

std::string json_error_debug(const JsonError& error) {
  return "Error(" + debug_quote(error.message) + ", line: " + std::to_string(error.line) +
         ", column: " + std::to_string(error.column) + ")";
}

common::IoError json_error_to_io(const JsonError& error) {
  // Syntax and data errors share kInvalidData, so the I/O error's kind cannot tell them apart;
  // line and column survive only inside the text.
  auto kind = error.category == JsonErrorCategory::kEof ? common::IoErrorKind::kUnexpectedEof
                                                        : common::IoErrorKind::kInvalidData;
  return common::IoError{kind, json_error_text(error)};
}

}  // namespace obrinda::core
