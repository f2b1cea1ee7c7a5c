/*
 * Turns error kinds into fixed names and ends the process on a fatal message.
 */
#include "obrinda/common/io_error.hpp"

#include <cstdio>
#include <cstdlib>

namespace obrinda::common {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::kInvalidInput: return "InvalidInput";
    case IoErrorKind::kInvalidData: return "InvalidData";
    case IoErrorKind::kUnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::kNotFound: return "NotFound";
    case IoErrorKind::kPermissionDenied: return "PermissionDenied";
    case IoErrorKind::kAlreadyExists: return "AlreadyExists";
    case IoErrorKind::kOther: return "Other";
  }
  // Reached only by a value that matches no enumerator.
  return "Other";
}

void fatal(std::string_view message) {
  // A string_view need not end in NUL, so the length is passed as the precision.
  std::fprintf(stderr, "obrinda fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace obrinda::common
