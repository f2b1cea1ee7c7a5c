/*
 * Splits a multipart/form-data body into part headers, pieces of data and part ends while its
 * bytes arrive. MultipartParser is a state machine over one buffer: next() moves pos_ forward and
 * returns a step or asks for more, which the caller answers with feed() or, when the input is
 * over, finish(). MultipartReader runs that exchange against the request body, with next_part()
 * passing over steps until headers or the end and read_chunk() handing out data. The data are
 * views into the parser's buffer, so they must be used before the next call.
 */
#include "base/url.hpp"
#include "src/lan_share/internal/multipart.hpp"
#include "base/unicode.hpp"

#include <vector>

namespace nolvo::lan_share {
namespace {

// Caps the delimiter at 204 bytes, and with it the tail that the body state holds back.
constexpr size_t kMaxBoundary = 200;

struct Param {
  std::string key;  // lower case
  std::string value;
};

// The parameters after the first ';' of a header value: key=token or key="quoted text".
std::vector<Param> parameters(std::string_view value) {
  std::vector<Param> out;
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ';'
    const size_t eq = value.find('=', i);
    const size_t semi = value.find(';', i);
    // A piece with no '=' before the next ';' is not a parameter and is skipped. When no ';'
    // follows either, i becomes npos and the loop ends.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi;
      continue;
    }
    Param p;
    for (char c : unicode::trim(value.substr(i, eq - i), " \t")) p.key += unicode::ascii_lower(c);
    size_t j = eq + 1;
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
    if (j < value.size() && value[j] == '"') {
      // Browsers send '"' in a name as %22 and '\\' as itself: no escapes inside the quotes.
      const size_t close = value.find('"', j + 1);
      p.value =
          std::string(value.substr(j + 1, close == std::string_view::npos ? std::string_view::npos : close - j - 1));
      // The search for the next ';' resumes at the closing quote, so a ';' inside the quotes, as
      // in filename="a;b", stays in the value. An unclosed quote takes the rest of the header.
      j = close == std::string_view::npos ? value.size() : close;
      i = value.find(';', j);
    } else {
      const size_t end = value.find(';', j);
      p.value = std::string(unicode::trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j), " \t"));
      i = end;
    }
    out.push_back(std::move(p));
  }
  return out;
}

PartHeaders parse_part_headers(std::string_view block) {
  PartHeaders headers;
  while (!block.empty()) {
    const size_t eol = block.find("\r\n");
    const std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    const size_t colon = line.find(':');
    // Other header lines, such as Content-Type, are passed over.
    if (colon == std::string_view::npos || !unicode::iequals(unicode::trim(line.substr(0, colon), " \t"), "content-disposition")) continue;
    std::optional<std::string> plain, extended;
    for (Param& p : parameters(line.substr(colon + 1))) {
      if (p.key == "name") {
        headers.name = std::move(p.value);
      } else if (p.key == "filename") {
        plain = std::move(p.value);
      } else if (p.key == "filename*" && p.value.size() >= 7 &&
                 unicode::iequals(std::string_view(p.value).substr(0, 7), "utf-8''")) {
        // Only UTF-8 with an empty language tag is accepted; the seven characters "UTF-8''" are
        // cut off before decoding.
        extended = url::percent_decode(std::string_view(p.value).substr(7), false);
      }
    }
    // The choice waits until all parameters are read, so filename* wins whichever of the two comes
    // first.
    if (extended) {
      headers.file_name = std::move(extended);
    } else if (plain) {
      headers.file_name = std::move(plain);
    }
  }
  return headers;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const size_t semi = content_type.find(';');
  if (!unicode::iequals(unicode::trim(content_type.substr(0, semi), " \t"), "multipart/form-data")) return std::nullopt;
  for (Param& p : parameters(content_type)) {
    if (p.key == "boundary" && !p.value.empty() && p.value.size() <= kMaxBoundary) return std::move(p.value);
  }
  return std::nullopt;
}

// The line break before a boundary belongs to the delimiter, which keeps it out of the part's
// data.
MultipartParser::MultipartParser(std::string boundary) : delimiter_("\r\n--" + boundary) {}

void MultipartParser::feed(std::string_view bytes) {
  // Consumed bytes are erased here and not in next(), because the data view next() returned points
  // into this buffer.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_ += bytes;
}

MultipartParser::Step MultipartParser::fail(std::string text) {
  state_ = State::kFailed;
  error_ = std::move(text);
  return {Kind::kError, {}, {}, error_};
}

// An empty step means "need more". After finish() there is no more to come, so the same request
// becomes an error.
MultipartParser::Step MultipartParser::need_more_or_fail() {
  if (finished_) return fail("The multipart body ended early");
  return {};
}

MultipartParser::Step MultipartParser::next() {
  for (;;) {
    const std::string_view rest = std::string_view(buffer_).substr(pos_);
    switch (state_) {
      case State::kFailed:
        return {Kind::kError, {}, {}, error_};
      case State::kEpilogue:
        pos_ = buffer_.size();  // whatever follows the last boundary is ignored
        return {Kind::kEnd, {}, {}, {}};
      case State::kPreamble: {
        // The first boundary may open the body without the line break before it.
        const std::string_view first = std::string_view(delimiter_).substr(2);
        // With boundary XB, a body so far of "--X" or nothing at all could still become "--XB", so
        // the decision waits. Once it is settled, at_start_ stays false and only the full
        // delimiter counts.
        if (at_start_) {
          if (rest.size() < first.size() && first.starts_with(rest)) return need_more_or_fail();
          at_start_ = false;
          if (rest.starts_with(first)) {
            pos_ += first.size();
            state_ = State::kAfterBoundary;
            continue;
          }
        }
        const size_t at = rest.find(delimiter_);
        if (at == std::string_view::npos) {
          // The last delimiter size - 1 bytes stay, since a delimiter may be split between two
          // feeds; the preamble before them is dropped.
          if (rest.size() >= delimiter_.size()) pos_ = buffer_.size() - (delimiter_.size() - 1);
          return need_more_or_fail();
        }
        pos_ += at + delimiter_.size();
        state_ = State::kAfterBoundary;
        continue;
      }
      case State::kAfterBoundary:
      // Both states read the rest of a boundary line; this one also has a part to close.
      case State::kAfterDelimiter: {
        size_t skip = 0;
        while (skip < rest.size() && (rest[skip] == ' ' || rest[skip] == '\t')) ++skip;
        // Without this limit a boundary line of endless blanks would keep the buffer growing.
        if (skip > 256) return fail("Malformed multipart boundary line");
        if (rest.size() < skip + 2) return need_more_or_fail();
        const std::string_view tail = rest.substr(skip, 2);
        // Must be read before state_ is overwritten below.
        const bool part_ends = state_ == State::kAfterDelimiter;
        if (tail == "--") {
          state_ = State::kEpilogue;
        } else if (tail == "\r\n") {
          state_ = State::kHeaders;
        } else {
          return fail("Malformed multipart boundary line");
        }
        pos_ += skip + 2;
        if (part_ends) return {Kind::kPartEnd, {}, {}, {}};
        continue;
      }
      case State::kHeaders: {
        size_t end = 0;
        // A blank line right away means a part without headers. Otherwise the block keeps the line
        // break of its last header: for "A: b\r\n\r\n" end is 4 + 2 = 6, and pos_ then moves by 8,
        // past the blank line.
        if (rest.starts_with("\r\n")) {
          end = 0;
        } else {
          end = rest.find("\r\n\r\n");
          if (end == std::string_view::npos) {
            if (rest.size() > kHeaderLimit) return fail("Multipart part headers too large");
            return need_more_or_fail();
          }
          end += 2;
        }
        // Repeated for a block that arrived complete in one feed and so never met the check above.
        if (end > kHeaderLimit) return fail("Multipart part headers too large");
        Step step{Kind::kHeaders, parse_part_headers(rest.substr(0, end)), {}, {}};
        pos_ += end + 2;
        state_ = State::kBody;
        return step;
      }
      case State::kBody: {
        const size_t at = rest.find(delimiter_);
        if (at != std::string_view::npos) {
          pos_ += at + delimiter_.size();
          state_ = State::kAfterDelimiter;
          // Empty data is never returned, because callers of read_chunk() take an empty piece for
          // the part's end.
          if (at > 0) return {Kind::kData, {}, rest.substr(0, at), {}};
          continue;
        }
        // Everything but a tail that may begin the delimiter is data.
        const size_t keep = delimiter_.size() - 1;
        // With the 6-byte delimiter "\r\n--XB", a rest of "hello\r\n--" gives out "hell" and keeps
        // the last 5 bytes.
        if (rest.size() > keep) {
          pos_ += rest.size() - keep;
          return {Kind::kData, {}, rest.substr(0, rest.size() - keep), {}};
        }
        return need_more_or_fail();
      }
    }
  }
}

runtime::Task<Result<MultipartParser::Step>> MultipartReader::step() {
  for (;;) {
    MultipartParser::Step s = parser_.next();
    if (s.kind == MultipartParser::Kind::kError) co_return nolvo::fail(std::move(s.error));
    if (s.kind != MultipartParser::Kind::kNeedMore) co_return s;
    Result<std::string_view> chunk = co_await body_.read_some();
    if (!chunk) co_return forward_error(chunk);
    // An empty chunk is the end of the body. The parser then answers with a remaining step, the
    // end or an error, so the loop does not read again.
    if (chunk->empty()) {
      parser_.finish();
    } else {
      parser_.feed(*chunk);
    }
  }
}

runtime::Task<Result<std::optional<PartHeaders>>> MultipartReader::next_part() {
  for (;;) {
    Result<MultipartParser::Step> s = co_await step();
    if (!s) co_return forward_error(s);
    switch (s->kind) {
      case MultipartParser::Kind::kHeaders:
        in_part_ = true;
        co_return std::optional<PartHeaders>(std::move(s->headers));
      case MultipartParser::Kind::kEnd:
        in_part_ = false;
        co_return std::optional<PartHeaders>();
      default:
        in_part_ = false;  // Data and PartEnd of a part nobody read to its end
        break;
    }
  }
}

runtime::Task<Result<std::string_view>> MultipartReader::read_chunk() {
  // Without this check, a call after the part's end would swallow the next part's headers.
  if (!in_part_) co_return std::string_view();
  for (;;) {
    Result<MultipartParser::Step> s = co_await step();
    if (!s) co_return forward_error(s);
    if (s->kind == MultipartParser::Kind::kData) co_return s->data;
    in_part_ = false;  // PartEnd, or End of a body that closed inside a part (not reached)
    co_return std::string_view();
  }
}

}  // namespace nolvo::lan_share
