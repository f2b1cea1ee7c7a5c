#pragma once
// Errors of the directory layer. Every path they carry is the relative path the caller gave.
// I/O errors are shared so that errors copy cheaply. debug() gives the form the engine's
// error texts embed: FileDoesNotExist("meta.json"), IoError { io_error: ..., filepath: "x" }.

#include <memory>
#include <optional>
#include <string>

#include "obrinda/common/io_error.hpp"
#include "obrinda/core/internal/index_incompatibility.hpp"

namespace obrinda::core {

using SharedIoError = std::shared_ptr<const common::IoError>;

inline SharedIoError share_io_error(common::IoError error) {
  return std::make_shared<const common::IoError>(std::move(error));
}

struct OpenReadError {
  enum class Kind : std::uint8_t { kFileDoesNotExist, kIoError, kIncompatibleIndex };
  Kind kind = Kind::kFileDoesNotExist;
  std::string filepath;    // kFileDoesNotExist, kIoError
  SharedIoError io_error;  // kIoError
  std::optional<core::IndexIncompatibility> incompatibility;  // kIncompatibleIndex

  static OpenReadError file_does_not_exist(std::string path);
  static OpenReadError io(common::IoError error, std::string path);
  static OpenReadError incompatible_index(core::IndexIncompatibility incompatibility);
  std::string debug() const;
};

struct OpenWriteError {
  enum class Kind : std::uint8_t { kFileAlreadyExists, kIoError };
  Kind kind = Kind::kFileAlreadyExists;
  std::string filepath;
  SharedIoError io_error;  // kIoError

  static OpenWriteError file_already_exists(std::string path);
  static OpenWriteError io(common::IoError error, std::string path);
  std::string debug() const;
};

struct DeleteError {
  enum class Kind : std::uint8_t { kFileDoesNotExist, kIoError };
  Kind kind = Kind::kFileDoesNotExist;
  std::string filepath;
  SharedIoError io_error;  // kIoError

  static DeleteError file_does_not_exist(std::string path);
  static DeleteError io(common::IoError error, std::string path);
  std::string debug() const;
};

struct LockError {
  enum class Kind : std::uint8_t { kLockBusy, kIoError };
  Kind kind = Kind::kLockBusy;
  SharedIoError io_error;  // kIoError

  static LockError busy() { return {}; }
  static LockError io(common::IoError error);
  std::string debug() const;
};

struct OpenDirectoryError {
  enum class Kind : std::uint8_t { kDoesNotExist, kNotADirectory, kIoError };
  Kind kind = Kind::kDoesNotExist;
  std::string path;        // kDoesNotExist, kNotADirectory, kIoError (directory_path)
  SharedIoError io_error;  // kIoError

  std::string debug() const;
};

}  // namespace obrinda::core
