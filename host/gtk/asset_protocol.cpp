/*
 * Turns an asset address and a Range header into a complete answer (status, type, size, bytes to
 * send) without reading the file's contents. decide_asset_request checks the address, the scope,
 * the file and the range in that order and returns at the first failure, so the path the scope
 * approves is the decoded one that stat and access then see. The functions keep no state between
 * calls.
 */
#include "host/gtk/asset_protocol.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "config/asset_scope.hpp"
#include "host/gtk/asset_source.hpp"

namespace nolvo::host::gtk {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// from_chars takes no sign or leading space for an unsigned value and reports overflow; comparing
// the end pointer turns away trailing text such as "12x".
std::optional<uint64_t> parse_number(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> asset_address_path(std::string_view uri) {
  if (!uri.starts_with(kAssetPrefix)) return std::nullopt;
  std::string_view encoded = uri.substr(kAssetPrefix.size() - 1);  // keeps the "/"
  // The cut comes before decoding, so an encoded "%3F" stays in the name: "/%2Ftmp%2Fa%3Fb?t=3"
  // ends as "/tmp/a?b".
  if (size_t end = encoded.find_first_of("?#"); end != std::string_view::npos) encoded = encoded.substr(0, end);
  std::string path;
  path.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    int high = hex_digit(encoded[i + 1]), low = hex_digit(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // "asset://localhost/%2Fhome%2Fa" and "asset://localhost/home/a" both name "/home/a".
  if (path.starts_with("//")) path.erase(0, 1);
  // c_str() would end at a NUL, and stat would then see a shorter path than the scope check did.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// An empty RangeAsk means Whole, so a header that cannot be understood falls back to the full file
// instead of an error.
RangeAsk parse_byte_range(std::string_view header, uint64_t size) {
  header = trim(header);
  if (!header.starts_with("bytes=")) return {};
  std::string_view spec = trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return {};
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view from = trim(spec.substr(0, dash)), to = trim(spec.substr(dash + 1));
  RangeAsk ask{RangeAsk::Part, {}};
  if (from.empty()) {
    auto suffix = parse_number(to);
    if (!suffix) return {};
    // An empty file must leave here, or size - 1 below would wrap around.
    if (*suffix == 0 || size == 0) return {RangeAsk::Unsatisfiable, {}};
    ask.range = {*suffix >= size ? 0 : size - *suffix, size - 1};
  } else {
    auto first = parse_number(from);
    if (!first) return {};
    // An open end becomes the largest number and is clamped below: "bytes=10-" on 100 bytes gives
    // 10 to 99.
    std::optional<uint64_t> last = to.empty() ? std::optional<uint64_t>(UINT64_MAX) : parse_number(to);
    if (!last || *last < *first) return {};
    if (*first >= size) return {RangeAsk::Unsatisfiable, {}};
    ask.range = {*first, std::min(*last, size - 1)};
  }
  // The cap keeps the start and moves the end: "bytes=0-" on a huge file becomes 0 to 8388607.
  if (ask.range.length() > kMaxAssetRangeBytes) ask.range.last = ask.range.first + kMaxAssetRangeBytes - 1;
  return ask;
}

AssetAnswer decide_asset_request(const config::SecuritySettings& security, std::string_view app_data,
                                 std::string_view uri, std::string_view range_header) {
  // The status starts as 404, so a bad address and a missing file set just the reason.
  AssetAnswer answer;
  auto path = asset_address_path(uri);
  if (!path) {
    answer.reason = "not an asset address: " + std::string(uri);
    return answer;
  }
  answer.path = *path;
  if (!config::asset_scope_allows(security, app_data, *path)) {
    answer.status = 403;
    answer.reason = "outside the asset scope: " + *path;
    return answer;
  }
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    answer.reason = "no such file: " + *path;
    return answer;
  }
  if (::access(path->c_str(), R_OK) != 0) {
    answer.status = 403;
    answer.reason = "not readable: " + *path;
    return answer;
  }
  answer.file_size = static_cast<uint64_t>(info.st_size);
  answer.content_type = std::string(mime_type_for(*path));
  RangeAsk ask = parse_byte_range(range_header, answer.file_size);
  if (ask.kind == RangeAsk::Unsatisfiable) {
    answer.status = 416;
    answer.reason = "range not satisfiable: " + std::string(range_header);
    return answer;
  }
  if (ask.kind == RangeAsk::Part) {
    answer.status = 206;
    answer.range = ask.range;
  } else {
    answer.status = 200;
    // For an empty file this range is 0 to 0, whose length() is 1; the length of a 200 answer has
    // to come from file_size.
    answer.range = {0, answer.file_size == 0 ? 0 : answer.file_size - 1};
  }
  return answer;
}

}  // namespace nolvo::host::gtk
