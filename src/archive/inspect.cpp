/*
 * Walks an archive's entries, opening them without a password, to learn whether one is encrypted
 * and whether a raw name is not valid UTF-8. Such names go into a bounded sample, and after the
 * walk the candidate labels are scored against it to pick an encoding. Apart from a missing
 * password, a failure to open or describe an entry ends the check with an error.
 */
#include "src/archive/inspect.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "base/unicode.hpp"
#include "src/archive/encoding/decoder.hpp"
#include "src/archive/zip_entries.hpp"
#include "src/archive/internal/zip_reader.hpp"

namespace nolvo::archive {
namespace {

constexpr size_t kSampleSize = 32;

// Order matters: labels with equal scores resolve to the earlier one.
constexpr std::array<std::string_view, 16> kCandidates = {
    "shift_jis",    "gb2312",       "big5",         "ks_c_5601-1987", "Windows-1258", "Windows-874",
    "Windows-1256", "Windows-1255", "Windows-1254", "IBM437",         "Windows-1252", "Windows-1250",
    "Windows-1251", "Windows-1253", "Windows-1257", "macintosh",
};

// Names sampled by check_archive weigh 10, since pure ASCII is valid UTF-8 and is not sampled; 1
// arises only for a sample passed in directly.
uint64_t weight(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return 10;
  }
  return 1;
}

bool decodes_cleanly(std::string_view encoding, std::string_view label, std::string_view name) {
  auto decoded = encoding::decode(encoding, name);
  return decoded && !decoded->malformed && decode_zip_entry_name(name, label).has_value();
}

}  // namespace

OrderedJson to_json(const ArchiveCheckResult& result) {
  OrderedJson out = OrderedJson::object();
  out["encrypted"] = result.encrypted;
  out["encodingUndetermined"] = result.encoding_undetermined;
  out["detectedEncoding"] = result.detected_encoding ? OrderedJson(*result.detected_encoding) : OrderedJson(nullptr);
  return out;
}

std::span<const std::string_view> candidate_encoding_labels() { return kCandidates; }

std::optional<std::string> detect_name_encoding(std::span<const std::string> sample) {
  uint64_t full = 0;
  for (const std::string& name : sample) full += weight(name);
  std::string_view best;
  uint64_t best_score = 0;
  for (std::string_view label : kCandidates) {
    auto encoding = encoding::encoding_for_label(label);
    if (!encoding) continue;  // "IBM437" names no encoding and never scores
    uint64_t score = 0;
    for (const std::string& name : sample) {
      if (decodes_cleanly(*encoding, label, name)) score += weight(name);
    }
    if (score > best_score) {
      best = label;
      best_score = score;
    }
  }
  // Two names of weight 10 make full 20, so a label decoding just one scores 10 and is rejected.
  // The zero test covers an empty sample, where 0 < 0 is false and an empty label would be
  // returned.
  if (best_score == 0 || best_score < full) return std::nullopt;
  return std::string(best);
}

Result<ArchiveCheckResult> check_archive(const std::string& path) {
  auto archive = ZipArchive::open(path);
  if (!archive) {
    const ZipOpenError& error = archive.error();
    return fail((error.io ? "Failed to open archive: " : "Failed to read archive: ") + error.message);
  }
  ArchiveCheckResult result;
  std::vector<std::string> sample;
  uint64_t count = archive->entry_count();
  for (uint64_t index = 0; index < count; ++index) {
    // Until all three hold, a later entry can still change the result. Entries past this point are
    // not opened, so their errors go unreported.
    if (result.encrypted && result.encoding_undetermined && sample.size() == kSampleSize) break;
    auto reader = archive->open_entry(index);
    if (!reader) {
      if (reader.error().kind == ZipErrorKind::kPasswordRequired) {
        result.encrypted = true;  // its name is not examined
        continue;
      }
      return fail("Failed to read entry: " + reader.error().message);
    }
    auto info = archive->entry(index);
    if (!info) return fail("Failed to read entry: " + info.error().message);
    // An entry that opens without a password may still be marked encrypted; its name is examined
    // all the same.
    if (info->encrypted()) result.encrypted = true;
    if (!unicode::is_valid_utf8(info->raw_name)) {
      result.encoding_undetermined = true;
      if (sample.size() < kSampleSize) sample.push_back(std::move(info->raw_name));
    }
  }
  if (result.encoding_undetermined) result.detected_encoding = detect_name_encoding(sample);
  return result;
}

}  // namespace nolvo::archive
