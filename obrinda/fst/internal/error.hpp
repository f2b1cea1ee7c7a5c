#pragma once
// Errors of the transducer library: refused openings, refused inserts, and I/O errors of the
// builder's output or of corrupted node bytes.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "obrinda/common/expected.hpp"
#include "obrinda/common/io_error.hpp"

namespace obrinda::fst {

enum class FstErrorCode : std::uint8_t {
  kVersionMismatch,  // expected, found
  kNotAnFst,
  kKeyRepeated,      // key
  kKeyOutOfOrder,    // previous_key, key
};

struct FstErrorKind {
  FstErrorCode code = FstErrorCode::kNotAnFst;
  std::uint64_t expected = 0;
  std::uint64_t found = 0;
  std::vector<std::uint8_t> previous_key;
  std::vector<std::uint8_t> key;

  // The kind's text, e.g. "Error inserting duplicate key: a.".
  std::string message() const;

  friend bool operator==(const FstErrorKind&, const FstErrorKind&) = default;
};

class FstError {
 public:
  FstError(FstErrorKind kind) : value_(std::move(kind)) {}  // NOLINT: implicit on purpose
  FstError(common::IoError io) : value_(std::move(io)) {}   // NOLINT: implicit on purpose

  static FstError version_mismatch(std::uint64_t expected, std::uint64_t found);
  static FstError not_an_fst();
  static FstError key_repeated(std::span<const std::uint8_t> key);
  static FstError key_out_of_order(std::span<const std::uint8_t> previous_key,
                                   std::span<const std::uint8_t> key);

  bool is_io() const { return std::holds_alternative<common::IoError>(value_); }
  // Requires !is_io().
  const FstErrorKind& kind() const { return std::get<FstErrorKind>(value_); }
  // Requires is_io().
  const common::IoError& io() const { return std::get<common::IoError>(value_); }

  // The kind's text for FST errors, the I/O error's own text for I/O errors.
  std::string message() const;
  // "Fst(<text>)" or "Io(<text>)".
  std::string debug_string() const;

  friend bool operator==(const FstError&, const FstError&) = default;

 private:
  std::variant<FstErrorKind, common::IoError> value_;
};

template <class T>
using FstResult = common::Expected<T, FstError>;

// The text of an error (`describe_fst_error`).
inline std::string describe_fst_error(const FstError& error) { return error.message(); }

// An I/O error of kind other whose text is the FST error's text. Callers that want I/O errors
// through unchanged test is_io() first.
common::IoError fst_error_into_io_error(const FstError& error);

// A key as error texts show it: the text when the bytes are valid UTF-8, else "[1, 2, 3]".
std::string format_key(std::span<const std::uint8_t> key);

}  // namespace obrinda::fst
