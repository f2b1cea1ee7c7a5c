/*
 * Makes the fixed result shapes, writes them as JSON and words system errors. The factories set
 * only what differs from the defaults of FileOperationResult, so a count left unset stays absent
 * and reaches the JSON as null, distinct from 0.
 */
#include "src/file_operations/result.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace nolvo::file_operations {
namespace {

OrderedJson optional_count(const std::optional<uint32_t>& n) { return n ? OrderedJson(*n) : OrderedJson(nullptr); }

uint32_t hresult_from_win32(uint32_t code) {
  // Read as signed, zero and codes with the top bit set are not positive; they pass unchanged, so
  // an existing HRESULT is not wrapped again.
  if (static_cast<int32_t>(code) <= 0) return code;
  // Keeps the low 16 bits and adds facility 7 and the failure bit: 5 becomes 0x80070005.
  return (code & 0x0000FFFF) | (7u << 16) | 0x80000000u;
}

}  // namespace

FileOperationResult FileOperationResult::refused(std::string text) {
  FileOperationResult r;
  r.error = std::move(text);
  return r;
}

FileOperationResult FileOperationResult::one_done() {
  FileOperationResult r;
  r.success = true;
  r.copied_count = 1;
  r.failed_count = 0;
  r.skipped_count = 0;
  return r;
}

FileOperationResult FileOperationResult::one_failed(std::string text) {
  FileOperationResult r;
  r.error = std::move(text);
  r.failed_count = 1;
  return r;
}

void to_json(OrderedJson& j, const MovedPath& p) {
  j = OrderedJson::object();
  j["from"] = unicode::lossy_utf8(p.from);
  j["to"] = unicode::lossy_utf8(p.to);
}

void to_json(OrderedJson& j, const FileOperationResult& r) {
  // Keys come out in the order they are assigned below, so moving a line changes the text.
  j = OrderedJson::object();
  j["success"] = r.success;
  j["error"] = r.error ? OrderedJson(unicode::lossy_utf8(*r.error)) : OrderedJson(nullptr);
  j["copied_count"] = optional_count(r.copied_count);
  j["failed_count"] = optional_count(r.failed_count);
  j["skipped_count"] = optional_count(r.skipped_count);
  // Starting from an array gives [] when nothing moved, not null.
  OrderedJson moved = OrderedJson::array();
  for (const MovedPath& p : r.moved_paths) moved.push_back(p);
  j["moved_paths"] = std::move(moved);
}

std::string system_error_text(const platform::SysError& e) { return e.to_string(); }

std::string windows_error_text(const platform::SysError& e) {
  return fmt::format("{} (0x{:08X})", e.message(), hresult_from_win32(e.code));
}

}  // namespace nolvo::file_operations
