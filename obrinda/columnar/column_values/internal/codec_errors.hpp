#pragma once
// Error texts of the column value codecs, each built here once.

#include <string_view>

#include "obrinda/common/io_error.hpp"

namespace obrinda::columnar {

// Missing codec byte or one above 2 (invalid data).
std::unexpected<common::IoError> failed_to_read_codec_type();
// No allowed codec gave an estimate (invalid data).
std::unexpected<common::IoError> no_applicable_codec();
// Bytes ended before a fixed-size field (unexpected end).
std::unexpected<common::IoError> failed_to_fill_whole_buffer();
// A body whose sizes or widths contradict each other (invalid data):
// "Corrupted column values: <detail>".
std::unexpected<common::IoError> corrupted_column_values(std::string_view detail);

}  // namespace obrinda::columnar
