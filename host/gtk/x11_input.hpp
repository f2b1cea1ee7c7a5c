#pragma once
// Synthesised key presses on an X11 desktop through the XTest extension: SendInput's stand-in.

#include <string>

#include "platform/input_injector.hpp"

namespace nolvo::host::gtk {

class X11InputInjector final : public platform::InputInjector {
 public:
  // `display`: the X display name ("" for $DISPLAY).
  explicit X11InputInjector(std::string display) : display_(std::move(display)) {}

  // Each send uses a connection of its own, so any thread may call it. Answers 0 when the display
  // cannot be opened or has no XTest; stops at the first key it cannot map or insert.
  uint32_t send(std::span<const platform::KeyInput> keys) override;

 private:
  std::string display_;
};

}  // namespace nolvo::host::gtk
