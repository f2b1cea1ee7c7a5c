/*
 * Fetches the clipboard's Unicode block and decodes it while the clipboard is still open, and
 * separately renders the sequence number as a token.
 */
#include "src/system_clipboard/text.hpp"

#include <string_view>

#include "base/unicode.hpp"

namespace nolvo::system_clipboard {

std::string decode_clipboard_text(std::span<const uint8_t> block) {
  size_t units = block.size() / 2;
  // Counts 16-bit units, not bytes. Both bytes must be zero to stop, so 'a' (61 00) does not end
  // the text, and the bound covers a block without a terminator.
  size_t end = 0;
  while (end < units && (block[2 * end] != 0 || block[2 * end + 1] != 0)) ++end;
  return unicode::utf16le_to_utf8(std::string_view(reinterpret_cast<const char*>(block.data()), end * 2));
}

Result<std::string> read_clipboard_unicode_text(const Clipboard& clipboard) {
  return with_open_clipboard(clipboard, [](platform::ClipboardBackend& backend) -> Result<std::string> {
    if (!backend.available(platform::clipboard_format::kUnicodeText)) return std::string();
    auto block = backend.get(platform::clipboard_format::kUnicodeText);
    if (!block) {
      // A missing block with error code zero counts as no text rather than as a failure.
      if (backend.last_error() != 0) {
        return fail(call_failed("GetClipboardData CF_UNICODETEXT", backend.last_error()));
      }
      return std::string();
    }
    if (block->size() < 2) return std::string();
    return decode_clipboard_text(*block);
  });
}

std::string format_sequence_token(uint32_t sequence) { return std::to_string(sequence); }

std::string read_clipboard_sequence_token(platform::ClipboardBackend& backend) {
  initialize_clipboard_once();
  return format_sequence_token(backend.sequence());
}

}  // namespace nolvo::system_clipboard
