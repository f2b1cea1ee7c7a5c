#pragma once
// Archive inspection before extraction: whether some entry needs a password, and whether the
// entry names need a legacy encoding, with the encoding that decodes every sampled name.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace nolvo::archive {

struct ArchiveCheckResult {
  bool encrypted = false;                        // some entry needs a password
  bool encoding_undetermined = false;            // some examined name is not valid UTF-8
  std::optional<std::string> detected_encoding;  // a candidate label that fits every sampled name
};

// {"encrypted", "encodingUndetermined", "detectedEncoding"} in this order.
OrderedJson to_json(const ArchiveCheckResult& result);

// The labels tried in order when guessing the encoding of entry names.
std::span<const std::string_view> candidate_encoding_labels();

// The first candidate label with the highest score over `sample` (raw names that are not UTF-8),
// when it decodes every name cleanly; a name weighs 10 when it holds a byte of 0x80 or more.
std::optional<std::string> detect_name_encoding(std::span<const std::string> sample);

// Inspects the archive at `path`, opening its entries without a password. Fails with
// "Failed to open archive: {}", "Failed to read archive: {}" or "Failed to read entry: {}".
Result<ArchiveCheckResult> check_archive(const std::string& path);

}  // namespace nolvo::archive
