/*
 * Answers elevation requests on Linux with a fixed not-supported code, turns result codes into
 * error text, and implements the recording test elevator, whose lock covers both the calls and the
 * scripted answer.
 */
#include "platform/elevator.hpp"

#include "base/mutex.hpp"
#include "platform/sys_error.hpp"

namespace nolvo::platform {
namespace {

class LinuxElevator : public Elevator {
 public:
  uint32_t run_as(std::string_view, std::string_view, std::string_view) override { return win32::kNotSupported; }
};

}  // namespace

Elevator& real_elevator() {
  static LinuxElevator elevator;
  return elevator;
}

std::string elevation_error_text(uint32_t code) {
  // 0x800704C7 has the upper half 0x8007, so it gets the message of 1223 (0x04C7) and the number
  // -2147023673; a plain 1223 returns here.
  if ((code & 0xFFFF0000u) != 0x80070000u) return SysError{code}.to_string();
  return SysError{code & 0xFFFFu}.message() + " (os error " + std::to_string(static_cast<int32_t>(code)) + ")";
}

void FakeElevator::answer(uint32_t code) {
  MutexLock lock(&mu_);
  answer_ = code;
}

uint32_t FakeElevator::run_as(std::string_view file, std::string_view params, std::string_view dir) {
  MutexLock lock(&mu_);
  calls_.push_back({std::string(file), std::string(params), std::string(dir)});
  return answer_;
}

// Returns a copy made under the lock, so the caller can examine it while other threads go on
// recording.
std::vector<FakeElevator::Call> FakeElevator::calls() const {
  MutexLock lock(&mu_);
  return calls_;
}

}  // namespace nolvo::platform
