#pragma once
// The engine's I/O error: a kind and a message. Every fallible engine operation that touches
// bytes returns IoResult<T>; exceptions never leave the engine.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "obrinda/common/expected.hpp"

namespace obrinda::common {

enum class IoErrorKind : std::uint8_t {
  kInvalidInput,   // a caller passed an argument that makes no sense
  kInvalidData,    // bytes that contradict their own format (corrupted data)
  kUnexpectedEof,  // the bytes ended before a read was complete
  kNotFound,
  kPermissionDenied,
  kAlreadyExists,
  kOther,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::kOther;
  std::string message;

  friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using IoResult = Expected<T, IoError>;

// Builds the error side of an IoResult.
inline std::unexpected<IoError> io_fail(IoErrorKind kind, std::string message) {
  return std::unexpected<IoError>(IoError{kind, std::move(message)});
}

// Shorthand for refusing corrupted data.
inline std::unexpected<IoError> invalid_data(std::string message) {
  return io_fail(IoErrorKind::kInvalidData, std::move(message));
}

// The kind's name as the engine prints it in debug output ("InvalidData", "UnexpectedEof", ...).
std::string_view io_error_kind_name(IoErrorKind kind);

// Stops the process with `message` on standard error. Only for broken preconditions of a
// caller inside the engine, never for bytes read from outside.
[[noreturn]] void fatal(std::string_view message);

}  // namespace obrinda::common
