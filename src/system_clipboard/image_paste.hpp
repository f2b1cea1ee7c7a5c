#pragma once
// Pasting the saved clipboard picture into a folder as "clipboard-image.png" or the first free
// "clipboard-image (n).png".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace nolvo::system_clipboard {

struct ClipboardPasteResult {
  bool success = false;
  std::optional<std::string> error;
  std::optional<uint32_t> copied_count;
  std::optional<uint32_t> failed_count;
  std::optional<uint32_t> skipped_count;
  std::optional<std::string> path;

  friend bool operator==(const ClipboardPasteResult&, const ClipboardPasteResult&) = default;
};
void to_json(OrderedJson& json, const ClipboardPasteResult& result);

// Copies the file `source` into the folder `destination`. Refusals are answers ("Saved clipboard
// image does not exist: {}", "Destination path does not exist: {}", "Destination is not a
// directory: {}"); a failed copy is the error. The target is created exclusively, so a name taken
// meanwhile moves on to the next free one and nothing is ever overwritten.
Result<ClipboardPasteResult> copy_saved_clipboard_image(std::string_view source, std::string_view destination);

// Checks `destination` and always declines: "Clipboard image must be saved before paste".
ClipboardPasteResult paste_system_clipboard_image(std::string_view destination);

}  // namespace nolvo::system_clipboard
