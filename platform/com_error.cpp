/*
 * Builds HRESULT errors from system errors and renders them as text, the code standing alone when
 * the trimmed description is empty.
 */
#include "platform/com_error.hpp"

#include <fmt/core.h>

namespace nolvo::platform {

std::string ComError::cause() const {
  std::string_view text = description;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return fmt::format("0x{:08X}", hresult);
  return fmt::format("{} (0x{:08X})", text, hresult);
}

uint32_t hresult_from_win32(uint32_t code) {
  // Zero and codes with the top bit set pass through: 0x80070005 stays itself, while 5 becomes
  // 0x80070005.
  if (static_cast<int32_t>(code) <= 0) return code;
  return (code & 0xFFFF) | (7u << 16) | 0x80000000u | (code & win32::kUnmappedErrnoBit);
}

ComError com_error_from(const SysError& error) { return ComError{hresult_from_win32(error.code), error.message()}; }

}  // namespace nolvo::platform
