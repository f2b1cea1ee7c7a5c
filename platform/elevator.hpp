#pragma once
// Starting a program elevated ("run as administrator"), answered as the HRESULT-like code that
// ShellExecuteExW leaves: 0 when started, 0x800704C7 or 1223 when the user declined the prompt.
// Linux has no such prompt: the real elevator answers ERROR_NOT_SUPPORTED.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::platform {

namespace win32 {
inline constexpr uint32_t kCancelled = 1223;
inline constexpr uint32_t kCancelledHresult = 0x800704C7;  // HRESULT_FROM_WIN32(1223)
}  // namespace win32

class Elevator {
 public:
  virtual ~Elevator() = default;
  // Starts `file` with the raw parameter text `params` (none when empty) in `dir`, elevated, and
  // does not wait for it. Callable from any thread.
  virtual uint32_t run_as(std::string_view file, std::string_view params, std::string_view dir) = 0;
};

// Answers win32::kNotSupported and starts nothing.
Elevator& real_elevator();

// "{message} (os error {code})" for a code run_as answered: a Win32 code as SysError shows it; an
// HRESULT of the Win32 facility (0x8007xxxx) with the message of its Win32 code and the HRESULT
// as a signed number, as Windows prints it.
std::string elevation_error_text(uint32_t code);

// An elevator for tests: records each call and answers the scripted code (0 by default).
class FakeElevator : public Elevator {
 public:
  struct Call {
    std::string file;
    std::string params;
    std::string dir;
    friend bool operator==(const Call&, const Call&) = default;
  };

  void answer(uint32_t code);
  uint32_t run_as(std::string_view file, std::string_view params, std::string_view dir) override;
  std::vector<Call> calls() const;

 private:
  mutable Mutex mu_;  // guards both members
  std::vector<Call> calls_ NOLVO_GUARDED_BY(mu_);
  uint32_t answer_ NOLVO_GUARDED_BY(mu_) = 0;
};

}  // namespace nolvo::platform
