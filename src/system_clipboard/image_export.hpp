#pragma once
// The clipboard picture out: a probe of its bitmap header, and a PNG file in a private temporary
// folder, made from the PNG data another program placed or else from the decoded picture.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/clipboard.hpp"
#include "src/system_clipboard/access.hpp"

namespace nolvo::system_clipboard {

struct ClipboardImageInfo {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t size_bytes = 0;  // the whole clipboard block of the format read
  uint32_t clipboard_sequence = 0;

  friend bool operator==(const ClipboardImageInfo&, const ClipboardImageInfo&) = default;
};
void to_json(OrderedJson& json, const ClipboardImageInfo& info);

struct SavedClipboardImage {
  std::string path;
  uint64_t size_bytes = 0;

  friend bool operator==(const SavedClipboardImage&, const SavedClipboardImage&) = default;
};
void to_json(OrderedJson& json, const SavedClipboardImage& saved);

// The width and height a DIB header announces (a top-down height as its magnitude): a 12-byte
// core header answers its 16-bit sides even when 0; a header of 40 bytes or more answers nothing
// for a zero side; any other size, or a block too short, answers nothing.
std::optional<std::pair<uint64_t, uint64_t>> measure_dib_header(std::span<const uint8_t> block);

// The header of `format` on the open clipboard. Error: "GetClipboardData image format {} failed: {}".
Result<std::optional<ClipboardImageInfo>> probe_dib_format(platform::ClipboardBackend& backend, uint32_t format,
                                                           uint32_t sequence);

// CF_DIBV5, else CF_DIB (the CF_DIBV5 error dropped), with the sequence number of this access.
Result<std::optional<ClipboardImageInfo>> read_clipboard_image_info(const Clipboard& clipboard);

// "$XDG_RUNTIME_DIR/nolvo-file-manager/clipboard", else "/tmp/nolvo-file-manager-{uid}/clipboard".
std::string clipboard_temp_dir();

// Creates `dir` and its parent as private folders (0700, ours, no link). Error: "Failed to create
// clipboard temp directory: {}".
Result<void> prepare_clipboard_temp_dir(const std::string& dir);

// The accepted "PNG" (else "image/png") data written to `target` byte for byte, block padding
// included: 8 to 104,857,600 bytes starting with the PNG signature. Nothing when neither has it.
// Errors: the guarded access's, "GetClipboardData format {} failed: {}", the file-system text.
Result<std::optional<SavedClipboardImage>> copy_clipboard_png_to_file(const Clipboard& clipboard,
                                                                       const std::string& target);

// Deletes the ".png" files of `dir` (which must exist), then writes "clipboard-image.png" there
// from the clipboard's PNG data or else from the decoded picture. Nothing when there is no
// picture. The file is written beside its name and renamed, so a failure leaves none.
Result<std::optional<SavedClipboardImage>> save_clipboard_image_to_temp_png(const Clipboard& clipboard,
                                                                             const std::string& dir);

// read_system_clipboard_image_png_bytes's answer as JSON text, written without a tree:
// {"width":..,"height":..,"sizeBytes":..,"pngBytes":[137,80,...]}.
std::string clipboard_image_png_json(const ClipboardImageInfo& info, uint64_t size_bytes, std::string_view png);

// The probe, the save and the saved file read back, as clipboard_image_png_json; nothing when
// the probe or the save finds no picture.
Result<std::optional<std::string>> read_clipboard_image_png_bytes(const Clipboard& clipboard, const std::string& dir);

}  // namespace nolvo::system_clipboard
