/*
 * Builds the URL by appending in order; `mime` goes in verbatim and `bytes` as base64.
 */
#include "imaging/data_url.hpp"

#include "base/base64.hpp"

namespace nolvo::imaging {

std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += base64_encode(bytes);
  return out;
}

}  // namespace nolvo::imaging
