/*
 * Builds the codec failures as std::unexpected values, so a function that returns an IoResult can
 * pass them straight back.
 */
#include "obrinda/columnar/column_values/internal/codec_errors.hpp"

#include <string>

namespace obrinda::columnar {

std::unexpected<common::IoError> failed_to_read_codec_type() {
  return common::invalid_data("Failed to read codec type");
}

std::unexpected<common::IoError> no_applicable_codec() {
  return common::invalid_data("No available applicable codec.");
}

std::unexpected<common::IoError> failed_to_fill_whole_buffer() {
  return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
}

std::unexpected<common::IoError> corrupted_column_values(std::string_view detail) {
  // The detail is copied into a std::string because a string literal and a string_view cannot be
  // joined with +.
  return common::invalid_data("Corrupted column values: " + std::string(detail));
}

}  // namespace obrinda::columnar
