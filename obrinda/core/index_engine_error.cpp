/*
 * Builds the engine's errors and renders them in two forms: a sentence for messages and a nested
 * debug form that starts with the kind's name. A factory pairs a kind with one payload type, and
 * both renderers switch on the kind and read that payload without checking it. A new kind
 * therefore needs a matching factory, a name and a look at both switches.
 */
#include "obrinda/core/index_engine_error.hpp"

#include "obrinda/core/debug_text.hpp"

namespace obrinda::core {
namespace {

using K = IndexEngineErrorKind;

std::string_view kind_name(K kind) {
  switch (kind) {
    case K::kOpenDirectoryError: return "OpenDirectoryError";
    case K::kOpenReadError: return "OpenReadError";
    case K::kOpenWriteError: return "OpenWriteError";
    case K::kIndexAlreadyExists: return "IndexAlreadyExists";
    case K::kLockFailure: return "LockFailure";
    case K::kIoError: return "IoError";
    case K::kDataCorruption: return "DataCorruption";
    case K::kInvalidArgument: return "InvalidArgument";
    case K::kErrorInThread: return "ErrorInThread";
    case K::kIndexBuilderMissingArgument: return "IndexBuilderMissingArgument";
    case K::kSchemaError: return "SchemaError";
    case K::kSystemError: return "SystemError";
    case K::kInternalError: return "InternalError";
    case K::kDeserializeError: return "DeserializeError";
  }
  // Only a value outside the enumerators gets here; it is reported under the internal error's
  // name.
  return "InternalError";
}

std::string optional_debug(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : std::string("None");
}

// A null shared error yields empty text, which leaves the message with '' in place of a reason.
std::string io_text(const core::SharedIoError& error) {
  return error ? error->message : std::string();
}

}  // namespace

// For the file "x.idx" and the comment "bad footer" this gives: Data corruption (in file `x.idx`):
// bad footer. Without a path the parenthesis is dropped. Path and comment go in unescaped, unlike
// in the debug form.
std::string data_corruption_text(const DataCorruption& corruption) {
  std::string out = "Data corruption";
  if (corruption.filepath) out += " (in file `" + *corruption.filepath + "`)";
  return out + ": " + corruption.comment + ".";
}

IndexEngineError IndexEngineError::open_directory(core::OpenDirectoryError error) {
  return {K::kOpenDirectoryError, std::move(error)};
}
IndexEngineError IndexEngineError::open_read(core::OpenReadError error) {
  return {K::kOpenReadError, std::move(error)};
}
IndexEngineError IndexEngineError::open_write(core::OpenWriteError error) {
  return {K::kOpenWriteError, std::move(error)};
}
// Neither renderer reads a payload for this kind, so it stays default-constructed.
IndexEngineError IndexEngineError::index_already_exists() { return {K::kIndexAlreadyExists, {}}; }
IndexEngineError IndexEngineError::lock_failure(core::LockError error,
                                                std::optional<std::string> text) {
  // The optional text travels beside the lock error in one payload, and both renderers print it
  // after that error, as None when absent.
  return {K::kLockFailure, LockFailure{std::move(error), std::move(text)}};
}
IndexEngineError IndexEngineError::io(core::SharedIoError error) {
  return {K::kIoError, std::move(error)};
}
IndexEngineError IndexEngineError::io(common::IoError error) {
  // Wraps the error and hands it to the shared overload, so both ways in end with the same payload
  // type.
  return io(core::share_io_error(std::move(error)));
}
IndexEngineError IndexEngineError::data_corruption(DataCorruption corruption) {
  return {K::kDataCorruption, std::move(corruption)};
}
IndexEngineError IndexEngineError::invalid_argument(std::string text) {
  // Several kinds carry a plain string, so the payload type alone cannot tell them apart; the kind
  // does.
  return {K::kInvalidArgument, std::move(text)};
}
IndexEngineError IndexEngineError::error_in_thread(std::string text) {
  return {K::kErrorInThread, std::move(text)};
}
IndexEngineError IndexEngineError::index_builder_missing_argument(std::string name) {
  return {K::kIndexBuilderMissingArgument, std::move(name)};
}
IndexEngineError IndexEngineError::schema_error(std::string text) {
  return {K::kSchemaError, std::move(text)};
}
IndexEngineError IndexEngineError::system_error(std::string text) {
  return {K::kSystemError, std::move(text)};
}
IndexEngineError IndexEngineError::internal_error(std::string text) {
  return {K::kInternalError, std::move(text)};
}
IndexEngineError IndexEngineError::deserialize_error(std::string text) {
  return {K::kDeserializeError, std::move(text)};
}

// Kinds without a string payload get a reference to a static empty string, which stays valid after
// the call. Otherwise the reference points into the error and must not outlive it.
const std::string& IndexEngineError::text() const {
  static const std::string kEmpty;
  const auto* text = std::get_if<std::string>(&payload_);
  return text ? *text : kEmpty;
}

std::string format_index_error(const IndexEngineError& error) {
  switch (error.kind()) {
    case K::kOpenDirectoryError:
      // The three open errors embed their debug form, so a missing "meta.json" on reading ends in
      // 'FileDoesNotExist("meta.json")'.
      return "Failed to open the directory: '" +
             error.payload<core::OpenDirectoryError>()->debug() + "'";
    case K::kOpenReadError:
      return "Failed to open file for read: '" + error.payload<core::OpenReadError>()->debug() + "'";
    case K::kOpenWriteError:
      return "Failed to open file for write: '" + error.payload<core::OpenWriteError>()->debug() + "'";
    case K::kIndexAlreadyExists: return "Index already exists";
    case K::kLockFailure: {
      const auto* failure = error.payload<LockFailure>();
      // A busy lock without text reads: Failed to acquire Lockfile: LockBusy. None
      return "Failed to acquire Lockfile: " + failure->error.debug() + ". " +
             optional_debug(failure->text);
    }
    case K::kIoError:
      // Just the message of the I/O error is shown; its kind appears only in the debug form.
      return "An IO error occurred: '" + io_text(*error.payload<core::SharedIoError>()) + "'";
    case K::kDataCorruption:
      // The inner text is a full sentence of its own, so its final period falls inside the quotes.
      return "Data corrupted: '" + data_corruption_text(*error.payload<DataCorruption>()) + "'";
    case K::kInvalidArgument: return "An invalid argument was passed: '" + error.text() + "'";
    case K::kErrorInThread: return "An error occurred in a thread: '" + error.text() + "'";
    case K::kIndexBuilderMissingArgument:
      return "Missing required index builder argument when open/create index: '" + error.text() + "'";
    case K::kSchemaError: return "Schema error: '" + error.text() + "'";
    case K::kSystemError: return "System error.'" + error.text() + "'";
    case K::kInternalError: return "Internal error: '" + error.text() + "'";
    case K::kDeserializeError: return "Deserialize error: " + error.text();
  }
  return {};
}

std::string index_error_debug(const IndexEngineError& error) {
  std::string name(kind_name(error.kind()));
  std::string inner;
  switch (error.kind()) {
    // Returns before the parentheses are added, since this kind has nothing to put in them.
    case K::kIndexAlreadyExists: return name;
    case K::kOpenDirectoryError: inner = error.payload<core::OpenDirectoryError>()->debug(); break;
    case K::kOpenReadError: inner = error.payload<core::OpenReadError>()->debug(); break;
    case K::kOpenWriteError: inner = error.payload<core::OpenWriteError>()->debug(); break;
    case K::kLockFailure: {
      const auto* failure = error.payload<LockFailure>();
      inner = failure->error.debug() + ", " + optional_debug(failure->text);
      break;
    }
    case K::kIoError: {
      const auto& io = *error.payload<core::SharedIoError>();
      inner = io ? io_error_debug(*io) : std::string("None");
      break;
    }
    case K::kDataCorruption: {
      const auto* c = error.payload<DataCorruption>();
      // The payload's type name repeats the kind's, giving DataCorruption(DataCorruption {
      // filepath: None, comment: "bad footer" }).
      inner = "DataCorruption { filepath: " +
              (c->filepath ? "Some(" + debug_quote(*c->filepath) + ")" : std::string("None")) +
              ", comment: " + debug_quote(c->comment) + " }";
      break;
    }
    // This text goes in as it is, without the quotes and escapes the other string kinds get below.
    case K::kDeserializeError: inner = error.text(); break;
    // Covers the remaining kinds, which all carry a string. A new kind with another payload needs
    // its own case, or it would print as empty quotes here.
    default: inner = debug_quote(error.text()); break;
  }
  return name + "(" + inner + ")";
}

}  // namespace obrinda::core
