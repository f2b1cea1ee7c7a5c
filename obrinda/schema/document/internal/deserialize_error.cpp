/*
 * Builds decoding errors and renders them as text. Each factory sets the kind and just the fields
 * that belong to it, leaving the others at their defaults, so a reader has to look at the kind
 * before any other field. The two text functions switch over that kind, one for the display
 * message and one for a structured debug form. Wrapping for the engine passes on the display text
 * alone.
 */
#include "obrinda/schema/document/internal/deserialize_error.hpp"

#include "obrinda/core/debug_text.hpp"

namespace obrinda::schema::document {

using K = DeserializeErrorKind;

DeserializeError DeserializeError::unsupported_type(StoredValueKind kind) {
  DeserializeError e;
  e.kind = K::kUnsupportedType;
  e.actual = kind;
  return e;
}

DeserializeError DeserializeError::type_mismatch(StoredValueKind expected, StoredValueKind actual) {
  DeserializeError e;
  e.kind = K::kTypeMismatch;
  e.expected = expected;
  e.actual = actual;
  return e;
}

DeserializeError DeserializeError::corrupted(common::IoError error) {
  DeserializeError e;
  e.kind = K::kCorruptedValue;
  // Shared and const, so copying the error later copies a pointer and not the I/O error.
  e.io = std::make_shared<const common::IoError>(std::move(error));
  return e;
}

DeserializeError DeserializeError::custom(std::string text) {
  DeserializeError e;
  e.kind = K::kCustom;
  e.text = std::move(text);
  return e;
}


std::string deserialize_error_text(const DeserializeError& e) {
  switch (e.kind) {
    case K::kUnsupportedType:
      return "Unsupported Type: " + std::string(stored_value_kind_name(e.actual)) +
             " cannot be deserialized from the given visitor";
    case K::kTypeMismatch:
      return "Type Mismatch: Expected " + std::string(stored_value_kind_name(e.expected)) +
             " but found " + std::string(stored_value_kind_name(e.actual));
    case K::kCorruptedValue:
      // io is null when the struct was filled in without corrupted(); the prefix then stands
      // alone.
      return "The value could not be read: " + (e.io ? e.io->message : std::string());
    case K::kCustom:
      return e.text;
  }
  // Reached only by a kind outside the enum, since the switch returns for each declared one.
  return {};
}

std::string deserialize_error_debug(const DeserializeError& e) {
  switch (e.kind) {
    case K::kUnsupportedType:
      return "UnsupportedType(" + std::string(stored_value_kind_name(e.actual)) + ")";
    case K::kTypeMismatch:
      return "TypeMismatch { expected: " + std::string(stored_value_kind_name(e.expected)) +
             ", actual: " + std::string(stored_value_kind_name(e.actual)) + " }";
    case K::kCorruptedValue:
      return "CorruptedValue(" + (e.io ? core::io_error_debug(*e.io) : std::string()) + ")";
    case K::kCustom:
      return "Custom(" + core::debug_quote(e.text) + ")";
  }
  return {};
}

core::IndexEngineError to_engine_error(const DeserializeError& error) {
  return core::IndexEngineError::deserialize_error(deserialize_error_text(error));
}

}  // namespace obrinda::schema::document
