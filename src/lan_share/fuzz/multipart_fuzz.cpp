// The multipart parser over arbitrary bodies fed in pieces: it ends (End or Error), never hands
// out more data than it was fed, and keeps part headers within their limit.

#include <string>
#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/lan_share/internal/handlers.hpp"
#include "src/lan_share/internal/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte is needed for the piece size and at least one more for the body.
  if (size < 2) return 0;
  // Gives 1 to 64 bytes a piece, so a first byte of 5 means 6. It is never zero, so each feed
  // moves `at` forward.
  const size_t piece = 1 + data[0] % 64;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  nolvo::lan_share::MultipartParser parser("XB");
  size_t at = 0, handed = 0;
  for (size_t steps = 0;; ++steps) {
    // Turns a parser that stops making progress into a failure rather than an endless loop: an
    // input of 2 bytes may take 96 steps.
    FUZZ_CHECK(steps < 16 * size + 64);
    auto s = parser.next();
    using Kind = nolvo::lan_share::MultipartParser::Kind;
    if (s.kind == Kind::kEnd || s.kind == Kind::kError) break;
    if (s.kind == Kind::kNeedMore) {
      // The last piece may carry `at` past the end, as `substr` clips it. Testing first keeps
      // `substr` from throwing and tells the parser that no more is coming.
      if (at >= body.size()) {
        parser.finish();
      } else {
        parser.feed(body.substr(at, piece));
        at += piece;
      }
    } else if (s.kind == Kind::kData) {
      handed += s.data.size();
      FUZZ_CHECK(handed <= body.size());
    } else if (s.kind == Kind::kHeaders && s.headers.file_name) {
      FUZZ_CHECK(s.headers.file_name->size() <= body.size());
    }
  }
  (void)nolvo::lan_share::multipart_boundary(body);
  (void)nolvo::lan_share::upload_file_name(body);
  return 0;
}

namespace {
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  // The first byte of each seed sets the piece size, here 6, 2 and 64 bytes, and the text after it
  // is the body.
  return {bytes("\x05--XB\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nabc\r\n--XB--"),
          bytes("\x01pre\r\n--XB\r\n\r\n\r\n--XB  \r\nContent-Disposition: form-data; filename*=UTF-8''%41\r\n\r\nz"
                "\r\n--XB--\r\n"),
          bytes("\x3fmultipart/form-data; boundary=\"q\"")};
}
