#pragma once
// An in-memory TerminatingWrite for tests and in-memory segments: appends to a caller's
// string, can take at most `chunk` bytes a write (partial writes) and can be told to fail once
// `fail_after` bytes are stored.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "obrinda/directory/write_handle.hpp"

namespace obrinda::directory {

class MemorySink final : public TerminatingWrite {
 public:
  // Requires: `out` (and `terminated` when given) outlive the sink.
  explicit MemorySink(std::string& out, std::size_t chunk = std::numeric_limits<std::size_t>::max(),
                      std::size_t fail_after = std::numeric_limits<std::size_t>::max(),
                      bool* terminated = nullptr)
      : out_(out), chunk_(chunk), fail_after_(fail_after), terminated_(terminated) {}

  common::IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    if (out_.size() >= fail_after_) return common::io_fail(common::IoErrorKind::kOther, "disk full");
    std::size_t n = std::min({bytes.size(), chunk_, fail_after_ - out_.size()});
    out_.append(reinterpret_cast<const char*>(bytes.data()), n);
    return n;
  }
  common::IoResult<void> flush() override { return {}; }
  common::IoResult<void> terminate() override {
    if (terminated_ != nullptr) *terminated_ = true;
    return {};
  }

 private:
  std::string& out_;
  std::size_t chunk_;
  std::size_t fail_after_;
  bool* terminated_;
};

}  // namespace obrinda::directory
