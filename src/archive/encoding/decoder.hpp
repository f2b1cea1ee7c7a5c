#pragma once
// Legacy encodings: label lookup and decoding to UTF-8 with the WHATWG Encoding Standard's rules.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::archive::encoding {

// The encoding's name for a label ("sjis" -> "Shift_JIS"); letter case and surrounding ASCII
// white space are ignored. Fails with "Unknown encoding: {label}".
Result<std::string_view> encoding_for_label(std::string_view label);

// Decoded text; `malformed` tells whether any sequence was replaced by U+FFFD.
struct Decoded {
  std::string text;
  bool malformed = false;
};

// Decodes with the named encoding (a name returned by encoding_for_label), without BOM
// sniffing. Fails with "Encoding not supported: {name}" for encodings without a decoder yet.
Result<Decoded> decode_without_bom(std::string_view encoding, std::string_view bytes);

// Decodes with BOM sniffing: a leading UTF-8, UTF-16LE or UTF-16BE byte order mark selects that
// encoding whatever `encoding` says, and is removed.
Result<Decoded> decode(std::string_view encoding, std::string_view bytes);

}  // namespace nolvo::archive::encoding
