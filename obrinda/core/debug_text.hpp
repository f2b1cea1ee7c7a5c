#pragma once
// Debug forms shared by the engine's error texts: quoted text as the engine shows paths and
// messages inside its errors, and the debug form of an I/O error.

#include <string>
#include <string_view>

#include "obrinda/common/io_error.hpp"

namespace obrinda::core {

// `text` in double quotes with \" \\ \n \r \t \0 escaped, other control characters as \u{hex}
// and bytes that are not valid UTF-8 as \xNN.
std::string debug_quote(std::string_view text);

// Float debug text: the shortest text that reads back, ".0" on whole numbers, exponent form
// ("1e16", "1.5e-7") for magnitudes of 1e16 and above or below 1e-4; NaN, inf, -inf.
std::string debug_f64(double v);
std::string debug_f32(float v);

// Custom { kind: <Kind>, error: "<message>" }
std::string io_error_debug(const common::IoError& error);

}  // namespace obrinda::core
