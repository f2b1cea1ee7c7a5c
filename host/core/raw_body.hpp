#pragma once
// The raw body of an IPC message that comes as JSON text: the base64 string of the top-level
// member "bytes". It is decoded straight from the text, so a large body is never a JSON string
// token nor a tree value, and the JSON around it stays small.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nolvo::host {

// The most JSON text a host parses into a tree for one message, a raw body aside: a tree costs
// several times its text, so a larger message is refused before it is parsed.
inline constexpr size_t kMaxIpcJsonBytes = size_t{64} << 20;

// The member that holds a raw body as its name stands in the text, quotes included: a message
// without this text has no raw body.
inline constexpr std::string_view kRawBodyKey = "\"bytes\"";

struct RawBody {
  std::string bytes;        // decoded
  size_t begin = 0, end = 0;  // where its base64 text lies in the message, between the quotes
};

// Decodes the string of the top-level member "bytes" of the object in `text` (the first such
// member counts). Nothing when the text is not an object with such a member, when its string has
// escapes or is not valid base64, or when the text is not well formed before it: the JSON parser
// then says what is wrong.
std::optional<RawBody> find_raw_body(std::string_view text);

// `text` without the body's base64 text: the member stays, with an empty string.
std::string without_raw_body(std::string_view text, const RawBody& body);

}  // namespace nolvo::host
