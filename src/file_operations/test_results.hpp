#pragma once
// Test shorthands for the JSON text of a FileOperationResult.

#include <string>

#include "src/file_operations/result.hpp"

namespace nolvo::file_operations {

inline std::string json_of(const FileOperationResult& r) { return serialize_file_operation_result(r).dump(); }

// One item copied, nothing failed or skipped.
inline constexpr const char* kDone =
    R"({"success":true,"error":null,"copied_count":1,"failed_count":0,"skipped_count":0,"moved_paths":[]})";

// Refused before anything was done, with `text` as the error.
inline std::string refused(const std::string& text) {
  return R"({"success":false,"error":)" + OrderedJson(text).dump() +
         R"(,"copied_count":null,"failed_count":null,"skipped_count":null,"moved_paths":[]})";
}

}  // namespace nolvo::file_operations
