#pragma once
// Clipboard text (CF_UNICODETEXT) and the change token (the clipboard sequence number).

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "platform/clipboard.hpp"
#include "src/system_clipboard/access.hpp"

namespace nolvo::system_clipboard {

// The text of a CF_UNICODETEXT block: its whole units (an odd last byte ignored) before the first
// zero unit, as UTF-8 with each unpaired surrogate as U+FFFD.
std::string decode_clipboard_text(std::span<const uint8_t> block);

// The clipboard's Unicode text; "" when it holds none. Errors: the guarded access's texts and
// "GetClipboardData CF_UNICODETEXT failed: {}".
Result<std::string> read_clipboard_unicode_text(const Clipboard& clipboard);

// A sequence number in decimal: the change token.
std::string format_sequence_token(uint32_t sequence);
// The change token of `backend` now; takes no lock and opens nothing.
std::string read_clipboard_sequence_token(platform::ClipboardBackend& backend = platform::system_clipboard());

}  // namespace nolvo::system_clipboard
