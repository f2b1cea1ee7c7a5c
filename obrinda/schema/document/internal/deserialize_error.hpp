#pragma once
// DeserializeError: why a stored document or value could not be decoded. Four kinds in a
// fixed order, each with its display text; the engine wraps it as its DeserializeError kind.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "obrinda/common/expected.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/schema/document/internal/value.hpp"

namespace obrinda::schema::document {

enum class DeserializeErrorKind : std::uint8_t {
  kUnsupportedType,
  kTypeMismatch,
  kCorruptedValue,
  kCustom,
};

struct DeserializeError {
  DeserializeErrorKind kind = DeserializeErrorKind::kCustom;
  StoredValueKind expected = StoredValueKind::kNull;  // kTypeMismatch
  StoredValueKind actual = StoredValueKind::kNull;    // kTypeMismatch; kUnsupportedType's kind
  std::shared_ptr<const common::IoError> io;         // kCorruptedValue
  std::string text;                                  // kCustom

  static DeserializeError unsupported_type(StoredValueKind kind);
  static DeserializeError type_mismatch(StoredValueKind expected, StoredValueKind actual);
  static DeserializeError corrupted(common::IoError error);
  static DeserializeError custom(std::string text);
};

template <class T>
using DeserializeResult = common::Expected<T, DeserializeError>;

// "Type Mismatch: Expected String but found U64", "The value could not be read: ...", ...
std::string deserialize_error_text(const DeserializeError& error);
// "CorruptedValue(Custom { kind: InvalidData, error: \"...\" })",
// "TypeMismatch { expected: String, actual: U64 }", ...
std::string deserialize_error_debug(const DeserializeError& error);

// The engine error carrying it: "Deserialize error: {text}".
core::IndexEngineError to_engine_error(const DeserializeError& error);

}  // namespace obrinda::schema::document
