/*
 * Builds the directory layer's errors and renders them as debug text. Each factory sets a kind
 * with the fields that kind uses and leaves the others empty; debug() then chooses what to print
 * by kind alone, so the two must agree. The I/O variants that carry a path share one helper for
 * their text.
 */
#include "obrinda/core/directory_error.hpp"

#include "obrinda/core/debug_text.hpp"

namespace obrinda::core {
namespace {

using core::debug_quote;

// A null pointer prints as None, so an error whose kind was set without an I/O error can still be
// rendered.
std::string io_debug(const SharedIoError& error) {
  return error ? core::io_error_debug(*error) : std::string("None");
}

// The caller passes the label because it differs by error type: "filepath" for files,
// "directory_path" for directories.
std::string io_with_path(std::string_view path_name, const SharedIoError& error,
                         const std::string& path) {
  return "IoError { io_error: " + io_debug(error) + ", " + std::string(path_name) + ": " +
         debug_quote(path) + " }";
}

}  // namespace

OpenReadError OpenReadError::file_does_not_exist(std::string path) {
  // The values are matched to the struct's members by position, so reordering or inserting members
  // there means changing the factories here.
  return {Kind::kFileDoesNotExist, std::move(path), nullptr, std::nullopt};
}
OpenReadError OpenReadError::io(common::IoError error, std::string path) {
  return {Kind::kIoError, std::move(path), share_io_error(std::move(error)), std::nullopt};
}
OpenReadError OpenReadError::incompatible_index(core::IndexIncompatibility incompatibility) {
  return {Kind::kIncompatibleIndex, {}, nullptr, std::move(incompatibility)};
}
std::string OpenReadError::debug() const {
  switch (kind) {
    case Kind::kFileDoesNotExist: return "FileDoesNotExist(" + debug_quote(filepath) + ")";
    case Kind::kIoError: return io_with_path("filepath", io_error, filepath);
    case Kind::kIncompatibleIndex:
      // This kind requires `incompatibility` to be set, as its factory does; it is dereferenced
      // without a check.
      return "IncompatibleIndex(" + core::index_incompatibility_debug(*incompatibility) + ")";
  }
  // Reached only when `kind` holds none of the enumerators. Leaving out a default lets compilers
  // warn when a new kind has no case.
  return {};
}

OpenWriteError OpenWriteError::file_already_exists(std::string path) {
  return {Kind::kFileAlreadyExists, std::move(path), nullptr};
}
OpenWriteError OpenWriteError::io(common::IoError error, std::string path) {
  return {Kind::kIoError, std::move(path), share_io_error(std::move(error))};
}
std::string OpenWriteError::debug() const {
  if (kind == Kind::kFileAlreadyExists) return "FileAlreadyExists(" + debug_quote(filepath) + ")";
  return io_with_path("filepath", io_error, filepath);
}

DeleteError DeleteError::file_does_not_exist(std::string path) {
  return {Kind::kFileDoesNotExist, std::move(path), nullptr};
}
DeleteError DeleteError::io(common::IoError error, std::string path) {
  return {Kind::kIoError, std::move(path), share_io_error(std::move(error))};
}
std::string DeleteError::debug() const {
  if (kind == Kind::kFileDoesNotExist) return "FileDoesNotExist(" + debug_quote(filepath) + ")";
  return io_with_path("filepath", io_error, filepath);
}

LockError LockError::io(common::IoError error) {
  return {Kind::kIoError, share_io_error(std::move(error))};
}
std::string LockError::debug() const {
  if (kind == Kind::kLockBusy) return "LockBusy";
  // A lock error has no path, so the I/O error stands alone in parentheses instead of among named
  // fields.
  return "IoError(" + io_debug(io_error) + ")";
}

std::string OpenDirectoryError::debug() const {
  switch (kind) {
    case Kind::kDoesNotExist: return "DoesNotExist(" + debug_quote(path) + ")";
    case Kind::kNotADirectory: return "NotADirectory(" + debug_quote(path) + ")";
    case Kind::kIoError: return io_with_path("directory_path", io_error, path);
  }
  return {};
}


}  // namespace obrinda::core
