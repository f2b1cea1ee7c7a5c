/*
 * Builds the library's error values and turns them into text. Each factory fills just the fields
 * its code uses, and the kind's message() reads back those same fields, so a new code needs both a
 * factory and a case in that switch. An FstError holds either such a kind or an I/O error, and the
 * text methods test which one it is before reading it.
 */
#include "obrinda/fst/internal/error.hpp"

#include <string_view>

#include "obrinda/common/utf8.hpp"

namespace obrinda::fst {

std::string format_key(std::span<const std::uint8_t> key) {
  if (common::is_valid_utf8(key)) return std::string(key.begin(), key.end());
  std::string out = "[";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) out += ", ";
    // std::to_string takes the byte as an int, so it prints as a number and not as a character:
    // {0xFF, 0x01} becomes "[255, 1]".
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
  // Reached only when code holds a value outside the enumerators, since each of them returns
  // above.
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
  // The bytes are copied, so the error stays valid after the caller's key buffer changes or goes
  // away.
  kind.key.assign(key.begin(), key.end());
  return FstError(std::move(kind));
}

FstError FstError::key_out_of_order(std::span<const std::uint8_t> previous_key,
                                    std::span<const std::uint8_t> key) {
  FstErrorKind kind;
  kind.code = FstErrorCode::kKeyOutOfOrder;
  // Both keys have the same type, so swapped arguments would compile and name the wrong key as the
  // previous one.
  kind.previous_key.assign(previous_key.begin(), previous_key.end());
  kind.key.assign(key.begin(), key.end());
  return FstError(std::move(kind));
}

std::string FstError::message() const {
  // The test has to come first: kind() uses std::get, which throws when the variant holds an I/O
  // error.
  if (is_io()) return io().message;
  return kind().message();
}

std::string FstError::debug_string() const {
  if (is_io()) return "Io(" + io().message + ")";
  return "Fst(" + kind().message() + ")";
}

common::IoError fst_error_into_io_error(const FstError& error) {
  // An error that already is an I/O error keeps its text, but its own kind is replaced by kOther.
  return common::IoError{common::IoErrorKind::kOther, error.message()};
}

}  // namespace obrinda::fst
