#include "obrinda/fst/internal/error.hpp"

#include <string_view>

namespace obrinda::fst {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (bytes[i + 1] < lo || bytes[i + 1] > hi) return false;
    for (std::size_t j = 2; j < len; ++j) {
      if ((bytes[i + j] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string format_key(std::span<const std::uint8_t> key) {
  if (is_valid_utf8(key)) return std::string(key.begin(), key.end());
  std::string out = "[";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(key[i]);
  }
  out += "]";
  return out;
}

std::string FstErrorKind::message() const {
  switch (code) {
    case FstErrorCode::kVersionMismatch:
      return "Error opening FST: expected API version " + std::to_string(expected) +
             ", got API version " + std::to_string(found) +
             ".\nIt looks like the FST you're trying to open is either not an FST file or it\n"
             "was generated with a different version of the FST library. You'll either need\n"
             "to change the version of the FST library you're using, or re-generate the\n"
             "FST.";
    case FstErrorCode::kNotAnFst:
      return "Error opening FST: An unknown error occurred. This usually means you're trying\n"
             "to read data that isn't actually an encoded FST.";
    case FstErrorCode::kKeyRepeated:
      return "Error inserting duplicate key: " + format_key(key) + ".";
    case FstErrorCode::kKeyOutOfOrder:
      return "Error inserting out-of-order key: " + format_key(key) + ". (Previous key was " +
             format_key(previous_key) + ".) Keys must be\ninserted in lexicographic order.";
  }
  return "";
}

FstError FstError::version_mismatch(std::uint64_t expected, std::uint64_t found) {
  FstErrorKind kind;
  kind.code = FstErrorCode::kVersionMismatch;
  kind.expected = expected;
  kind.found = found;
  return FstError(std::move(kind));
}

FstError FstError::not_an_fst() {
  FstErrorKind kind;
  kind.code = FstErrorCode::kNotAnFst;
  return FstError(std::move(kind));
}

FstError FstError::key_repeated(std::span<const std::uint8_t> key) {
  FstErrorKind kind;
  kind.code = FstErrorCode::kKeyRepeated;
  kind.key.assign(key.begin(), key.end());
  return FstError(std::move(kind));
}

FstError FstError::key_out_of_order(std::span<const std::uint8_t> previous_key,
                                    std::span<const std::uint8_t> key) {
  FstErrorKind kind;
  kind.code = FstErrorCode::kKeyOutOfOrder;
  kind.previous_key.assign(previous_key.begin(), previous_key.end());
  kind.key.assign(key.begin(), key.end());
  return FstError(std::move(kind));
}

std::string FstError::message() const {
  if (is_io()) return io().message;
  return kind().message();
}

std::string FstError::debug_string() const {
  if (is_io()) return "Io(" + io().message + ")";
  return "Fst(" + kind().message() + ")";
}

common::IoError fst_error_into_io_error(const FstError& error) {
  return common::IoError{common::IoErrorKind::kOther, error.message()};
}

}  // namespace obrinda::fst
