#pragma once
// Synthesised key presses in the shape of SendInput: a list of key events in, the number the
// system inserted out. The GUI host installs the desktop's injector (XTest on X11); with none
// installed nothing can be sent.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/mutex.hpp"

namespace nolvo::platform {

namespace virtual_key {
inline constexpr uint16_t kControl = 0x11;
inline constexpr uint16_t kV = 0x56;
}  // namespace virtual_key

struct KeyInput {
  uint16_t virtual_key = 0;
  bool key_up = false;

  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Inserts `keys` in order into the desktop's input; answers how many were inserted (0 when
  // input cannot be synthesised at all). Callable from any thread.
  virtual uint32_t send(std::span<const KeyInput> keys) = 0;
};

// The scriptable injector of tests and the headless host: inserts at most `accept` keys of each
// send and hands what it was sent to `on_send`.
class RecordingInputInjector final : public InputInjector {
 public:
  using Sink = std::function<void(std::span<const KeyInput> keys)>;
  explicit RecordingInputInjector(Sink on_send = {}) : on_send_(std::move(on_send)) {}

  uint32_t send(std::span<const KeyInput> keys) override;
  // How many keys of each later send are inserted; all of them by default.
  void accept(uint32_t count);
  // Every key sent so far.
  std::vector<KeyInput> sent() const;

 private:
  Sink on_send_;
  mutable Mutex mutex_;  // guards accept_ and sent_
  uint32_t accept_ NOLVO_GUARDED_BY(mutex_) = UINT32_MAX;
  std::vector<KeyInput> sent_ NOLVO_GUARDED_BY(mutex_);
};

// The installed injector, else one that inserts nothing.
InputInjector& input_injector();
// Makes `injector` the process's injector for the rest of the process (the hosts, at start).
void install_input_injector(InputInjector& injector);

}  // namespace nolvo::platform
