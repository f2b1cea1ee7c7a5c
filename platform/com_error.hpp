#pragma once
// Failures of COM and shell calls, as Windows reports them: a result code (HRESULT) and the
// description the failing component attached. Our shell stand-ins answer these too, so the
// commands keep the Windows error texts.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

namespace hresult {
inline constexpr uint32_t kNotImplemented = 0x80004001;  // E_NOTIMPL
inline constexpr uint32_t kFail = 0x80004005;            // E_FAIL
inline constexpr uint32_t kInvalidArg = 0x80070057;      // E_INVALIDARG
}  // namespace hresult

struct ComError {
  uint32_t hresult = 0;
  std::string description;  // may be empty

  // The cause text: the description with trailing white space removed, a blank and the code as
  // "(0x80070057)"; only "0x80070057" when there is no description.
  std::string cause() const;

  friend bool operator==(const ComError&, const ComError&) = default;
};

// E_INVALIDARG with the system's text.
inline ComError invalid_arg_error() { return ComError{hresult::kInvalidArg, "The parameter is incorrect."}; }

template <class T>
using ComResult = std::expected<T, ComError>;

// The HRESULT_FROM_WIN32 macro: 0 stays 0, else the low 16 bits in the Win32 facility with the
// failure bit. A code made from an unmapped errno keeps its mark as the HRESULT's customer bit,
// so it never reads as the Win32 error of the same number.
uint32_t hresult_from_win32(uint32_t code);

// A failed Win32 call: its code as HRESULT_FROM_WIN32 forms it, with the system's message.
ComError com_error_from(const SysError& error);

}  // namespace nolvo::platform
