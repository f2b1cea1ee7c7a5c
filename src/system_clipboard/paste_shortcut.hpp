#pragma once
// The paste shortcut sent to whatever window has the keyboard focus.

#include <array>

#include "base/result.hpp"
#include "platform/input_injector.hpp"

namespace nolvo::system_clipboard {

// Ctrl down, V down, V up, Ctrl up.
inline constexpr std::array<platform::KeyInput, 4> kPasteShortcut{{{platform::virtual_key::kControl, false},
                                                                  {platform::virtual_key::kV, false},
                                                                  {platform::virtual_key::kV, true},
                                                                  {platform::virtual_key::kControl, true}}};

// Sends kPasteShortcut once; "Failed to simulate paste shortcut" unless all four were inserted.
// Nothing is retried or undone.
Result<void> send_paste_shortcut_input(platform::InputInjector& injector = platform::input_injector());

}  // namespace nolvo::system_clipboard
