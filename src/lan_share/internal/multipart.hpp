#pragma once
// A streaming reader of "multipart/form-data" bodies: part headers, then each part's data in
// pieces as they arrive; the body is never held whole.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "runtime/asio.hpp"
#include "src/http_server/router.hpp"

namespace nolvo::lan_share {

// The boundary of a "multipart/form-data" Content-Type, or nothing for any other type or a
// missing or empty boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct PartHeaders {
  std::optional<std::string> name;       // the form field's name
  std::optional<std::string> file_name;  // filename*=UTF-8''... (decoded) over filename="..."
};

// The parser without input of its own: bytes are fed in, steps come out.
class MultipartParser {
 public:
  static constexpr size_t kHeaderLimit = 16 * 1024;  // bytes of one part's header block

  enum class Kind { kNeedMore, kHeaders, kData, kPartEnd, kEnd, kError };
  struct Step {
    Kind kind = Kind::kNeedMore;
    PartHeaders headers;    // Headers
    std::string_view data;  // Data: valid until the next feed() or next()
    std::string error;      // Error
  };

  explicit MultipartParser(std::string boundary);
  // Adds body bytes; call only after next() asked for more.
  void feed(std::string_view bytes);
  // The body has no more bytes.
  void finish() { finished_ = true; }
  // The next step. After End or Error every call repeats it.
  Step next();

 private:
  enum class State { kPreamble, kAfterBoundary, kHeaders, kBody, kAfterDelimiter, kEpilogue, kFailed };
  Step fail(std::string text);
  Step need_more_or_fail();

  std::string delimiter_;  // "\r\n--" + boundary
  std::string buffer_;
  size_t pos_ = 0;
  State state_ = State::kPreamble;
  bool finished_ = false;
  bool at_start_ = true;  // nothing of the body passed over yet
  std::string error_;
};

// The parser over a request body.
class MultipartReader {
 public:
  MultipartReader(std::string boundary, http_server::BodyReader& body) : parser_(std::move(boundary)), body_(body) {}

  // The headers of the next part (the rest of the current part is passed over); nothing after
  // the last part. Fails on a malformed or cut body and whenever the body reader fails.
  runtime::Task<Result<std::optional<PartHeaders>>> next_part();
  // The next piece of the current part's data (valid until the next call); empty at its end.
  runtime::Task<Result<std::string_view>> read_chunk();

 private:
  runtime::Task<Result<MultipartParser::Step>> step();

  MultipartParser parser_;
  http_server::BodyReader& body_;
  bool in_part_ = false;
};

}  // namespace nolvo::lan_share
