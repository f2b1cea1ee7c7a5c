#pragma once
// The font families installed on the system.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace nolvo::platform {

// Every family fontconfig lists (each name a font gives, in every language), sorted by byte
// order, without duplicates.
Result<std::vector<std::string>> system_font_families();

}  // namespace nolvo::platform
