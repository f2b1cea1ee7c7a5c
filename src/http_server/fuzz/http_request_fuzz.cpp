// Raw request bytes through the HTTP parser and the router, in memory: several requests in a
// row as on a keep-alive connection. A match is a handler, 400, 404 or 405; a tail capture is
// always UTF-8.

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "base/unicode.hpp"
#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/http_server/router.hpp"

namespace {

namespace http = boost::beast::http;
using nolvo::http_server::Router;

// The table is built on the first call and then shared by every input. It has to outlive each
// lookup, because a match points at a handler stored inside it. The handlers are placeholders: the
// fuzz loop checks the match but never runs one.
const Router& router() {
  static const Router table = [] {
    Router r;
    auto none = [](nolvo::http_server::Request&) -> nolvo::runtime::Task<nolvo::http_server::Response> {
      co_return nolvo::http_server::Response();
    };
    r.add("GET", "/", none);
    r.add("GET", "/api/list", none);
    r.add("POST", "/api/upload", none);
    r.add("GET", "/files/{*path}", none);
    return r;
  }();
  return table;
}

}  // namespace

// Each round parses one request from the front of `rest`, cuts off the bytes it used and routes
// the target. At most eight rounds run per input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int requests = 0; requests < 8 && !rest.empty(); ++requests) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    // Eager parsing lets one `put` go past the header into the body, so `used` covers both and the
    // next request starts right behind them.
    parser.eager(true);
    boost::system::error_code ec;
    size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec || !parser.is_header_done()) return 0;
    FUZZ_CHECK(used <= rest.size());
    rest.remove_prefix(used);
    const auto& message = parser.get();
    const std::string_view target(message.target().data(), message.target().size());
    const std::string_view method(message.method_string().data(), message.method_string().size());
    auto [path, query] = nolvo::http_server::split_target(target);
    // The '?' belongs to neither half: "/api/list?path=x" has 16 bytes and splits into 9 and 6.
    FUZZ_CHECK(path.size() + query.size() <= target.size());
    Router::Match m = router().find(method, path);
    if (m.handler) {
      FUZZ_CHECK(nolvo::unicode::is_valid_utf8(m.param));
      // Decoding turns three bytes into one or leaves them alone, so a capture cannot outgrow its
      // path.
      FUZZ_CHECK(m.param.size() <= path.size());
    } else {
      FUZZ_CHECK(m.status == 400 || m.status == 404 || m.status == 405);
    }
    (void)nolvo::url::percent_decode(query, true);
    // With the body unfinished, there is no known start for another request.
    if (!parser.is_done()) return 0;
  }
  return 0;
}

namespace {
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

// In the second seed the tail "a%2Fb%FF" decodes to invalid UTF-8 and gives 400, yet the loop goes
// on to the request behind it.
std::vector<std::vector<uint8_t>> FuzzSeeds() {
  return {bytes("GET / HTTP/1.1\r\nHost: a\r\n\r\n"),
          bytes("GET /files/a%2Fb%FF HTTP/1.1\r\nHost: a\r\n\r\nGET /api/list?path=x HTTP/1.1\r\n\r\n"),
          bytes("DELETE /api/list HTTP/1.1\r\n\r\n"),
          bytes("POST /api/upload?path=sub HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello"),
          bytes("POST /api/upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
          bytes("GET /files/../x HTTP/1.0\r\n\r\n")};
}
