#pragma once
// The answer of the item commands and of copy and move, and the error texts that go into it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::file_operations {

struct MovedPath {
  std::string from;
  std::string to;
};

struct FileOperationResult {
  bool success = false;
  std::optional<std::string> error;  // null on success
  std::optional<uint32_t> copied_count;
  std::optional<uint32_t> failed_count;
  std::optional<uint32_t> skipped_count;
  std::vector<MovedPath> moved_paths;
  bool cancelled = false;  // kept for the transfer, never serialised

  // Refused before anything was touched: `text`, all counts null.
  static FileOperationResult refused(std::string text);
  // The one item was handled: counts 1, 0, 0.
  static FileOperationResult one_done();
  // The system refused the one item: `text`, failed_count 1, the other counts null.
  static FileOperationResult one_failed(std::string text);
};

// All six keys in order; absent counts are null, texts with invalid UTF-8 get U+FFFD.
void to_json(OrderedJson& j, const MovedPath& p);
void to_json(OrderedJson& j, const FileOperationResult& r);
inline OrderedJson serialize_moved_path(const MovedPath& p) { return OrderedJson(p); }
inline OrderedJson serialize_file_operation_result(const FileOperationResult& r) { return OrderedJson(r); }

// "{message} (os error {code})": how a failed file-system call is reported.
std::string system_error_text(const platform::SysError& e);

// "{message} (0x{HRESULT})" with the code as HRESULT_FROM_WIN32 makes it, eight upper-case digits.
std::string windows_error_text(const platform::SysError& e);

}  // namespace nolvo::file_operations
