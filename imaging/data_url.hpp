#pragma once
// Pictures for the interface as data URLs.

#include <string>
#include <string_view>

namespace nolvo::imaging {

// "data:{mime};base64," and the padded standard base64 of `bytes`.
std::string data_url(std::string_view mime, std::string_view bytes);

// "data:image/png;base64," and the base64 of `png`.
inline std::string png_data_url(std::string_view png) { return data_url("image/png", png); }

}  // namespace nolvo::imaging
