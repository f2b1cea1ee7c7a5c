/*
 * Stops the process when a batch request's two lists differ in length.
 */
#include "obrinda/columnar/column_values/internal/column_value_reader.hpp"

namespace obrinda::columnar {

void batch_length_mismatch() { common::fatal("assertion failed: indexes.len() == output.len()"); }

}  // namespace obrinda::columnar
