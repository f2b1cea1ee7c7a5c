#pragma once
// IndexEngineError: the error of the engine's index operations; the layers below keep their own
// (IoError, FstError, JsonError, DeserializeError) and their callers wrap them in one of these.
// Fourteen kinds, each with a fixed display text; the global search shows these texts to the user.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "obrinda/common/expected.hpp"
#include "obrinda/core/directory_error.hpp"

namespace obrinda::core {

enum class IndexEngineErrorKind : std::uint8_t {
  kOpenDirectoryError,
  kOpenReadError,
  kOpenWriteError,
  kIndexAlreadyExists,
  kLockFailure,
  kIoError,
  kDataCorruption,
  kInvalidArgument,
  kErrorInThread,
  kIndexBuilderMissingArgument,
  kSchemaError,
  kSystemError,
  kInternalError,
  kDeserializeError,
};

// Damaged data: "Data corruption (in file `path`): comment."
struct DataCorruption {
  std::optional<std::string> filepath;
  std::string comment;
};
std::string data_corruption_text(const DataCorruption& corruption);

struct LockFailure {
  core::LockError error;
  std::optional<std::string> text;
};

class IndexEngineError {
 public:
  static IndexEngineError open_directory(core::OpenDirectoryError error);
  static IndexEngineError open_read(core::OpenReadError error);
  static IndexEngineError open_write(core::OpenWriteError error);
  static IndexEngineError index_already_exists();
  static IndexEngineError lock_failure(core::LockError error, std::optional<std::string> text);
  static IndexEngineError io(core::SharedIoError error);
  static IndexEngineError io(common::IoError error);
  static IndexEngineError data_corruption(DataCorruption corruption);
  static IndexEngineError invalid_argument(std::string text);
  static IndexEngineError error_in_thread(std::string text);
  static IndexEngineError index_builder_missing_argument(std::string name);
  static IndexEngineError schema_error(std::string text);
  static IndexEngineError system_error(std::string text);
  static IndexEngineError internal_error(std::string text);
  // `text` is the stored-value reading error's own display text.
  static IndexEngineError deserialize_error(std::string text);

  IndexEngineErrorKind kind() const { return kind_; }

  // The carried value when it has type T (for example directory::OpenReadError), else null.
  template <class T>
  const T* payload() const { return std::get_if<T>(&payload_); }
  // The text of the text-carrying kinds (InvalidArgument, SchemaError, ...), else empty.
  const std::string& text() const;

 private:
  using Payload = std::variant<std::monostate, core::OpenDirectoryError,
                               core::OpenReadError, core::OpenWriteError, LockFailure,
                               core::SharedIoError, DataCorruption, std::string>;
  IndexEngineError(IndexEngineErrorKind kind, Payload payload)
      : kind_(kind), payload_(std::move(payload)) {}

  IndexEngineErrorKind kind_;
  Payload payload_;
};

template <class T>
using EngineResult = common::Expected<T, IndexEngineError>;

// The display text: "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'" and so on.
std::string format_index_error(const IndexEngineError& error);
// The debug form: the kind name with its values in parentheses.
std::string index_error_debug(const IndexEngineError& error);

}  // namespace obrinda::core
