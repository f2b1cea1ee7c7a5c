#pragma once
// The failure of a drag, with its text for the interface.

#include <expected>
#include <string>

#include "platform/com_error.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::drag_out {

struct DragError {
  std::string text;

  // The system's text for the HRESULT and the code, as "(0x80004005)".
  static DragError windows(const platform::ComError& error) { return {error.cause()}; }
  // The system's text for the error code, then " (os error N)".
  static DragError io(const platform::SysError& error) { return {error.to_string()}; }
  static DragError unsupported_window() { return {"unsupported window handle"}; }
  static DragError invalid_shell_path(std::string_view path) { return {"invalid shell path: " + std::string(path)}; }
};

template <class T>
using DragResult = std::expected<T, DragError>;

}  // namespace nolvo::drag_out
