// The share's request rules over arbitrary bytes: the "/api/list" query decoding and the Range
// header. A range, when one is answered, always lies inside the file.

#include <cstring>
#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/lan_share/internal/handlers.hpp"
#include "src/lan_share/internal/request_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first eight bytes (when present) give the file size; all of it is the text.
  uint64_t file_size = 0;
  if (size >= 8) std::memcpy(&file_size, data, 8);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto query = nolvo::lan_share::parse_list_query(text);
  if (query) {
    if (query->path) FUZZ_CHECK(query->path->size() <= size);
  } else {
    FUZZ_CHECK(query.error().status == 400);
  }

  for (uint64_t n : {file_size, uint64_t{100}, uint64_t{0}}) {
    auto range = nolvo::lan_share::parse_byte_range(text, n);
    if (range) FUZZ_CHECK(range->first <= range->last && range->last < n);
    if (size >= 8) {
      range = nolvo::lan_share::parse_byte_range(text.substr(8), n);
      if (range) FUZZ_CHECK(range->first <= range->last && range->last < n);
    }
  }
  auto disposition = nolvo::lan_share::build_inline_content_disposition(text);
  FUZZ_CHECK(disposition.size() <= 25 + 3 * size);
  (void)nolvo::lan_share::media_type_for_path(text);
  return 0;
}

namespace {
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  return {bytes("path=Music%2FLive"), bytes("path=a&path=b"), bytes("x=1&path=50%&y"),  bytes("path=a%zz+b"),
          bytes("bytes=0-49"),        bytes("bytes=-20"),     bytes("bytes= 10 - 20"),  bytes("bytes=+5-6"),
          bytes("\x10\0\0\0\0\0\0\0bytes=3-")};
}
