/*
 * Runs one drag from start to end: it resolves the dragged paths, builds the data object, loads
 * the optional picture and hands all of it to the platform layer. Once the layer returns, the
 * cursor position is read and the outcome reported. Failures before the drag end the call with an
 * error, except for the picture, which is simply left out when it cannot be loaded.
 */
#include "src/drag_out/internal/native_drag.hpp"

#include "base/unicode.hpp"
#include "imaging/codec.hpp"
#include "imaging/png.hpp"
#include "platform/fs.hpp"
#include "src/drag_out/internal/data_object.hpp"

namespace nolvo::drag_out {
namespace {

// A drag picture larger than this on either side is refused undecoded.
constexpr uint32_t kMaxImageSide = 4096;
// 64 * 1048576 = 67108864 bytes. It bounds only the read of an image file; bytes handed over
// directly do not pass through it.
constexpr size_t kMaxImageFileBytes = 64u << 20;

// PNG and JPEG pictures, recognised by their signature.
std::optional<imaging::RgbaImage> decode(std::string_view bytes) {
  const auto format = imaging::sniff_format(bytes.substr(0, 16));
  // An unrecognised signature leaves `format` empty, which differs from both values and returns
  // here too, so `*format` below holds a value.
  if (format != imaging::ImageFormat::kPng && format != imaging::ImageFormat::kJpeg) return std::nullopt;
  imaging::DecoderLimits limits;
  limits.max_width = limits.max_height = kMaxImageSide;
  Result<imaging::RgbaImage> image = imaging::decode_image(*format, bytes, limits);
  if (!image) return std::nullopt;
  return std::move(*image);
}

// The order matters: the picture must be ready before the drag begins, and the cursor is read only
// after it has ended. `source` is borrowed, so the caller keeps it alive until this returns.
DragResult<void> run_drag(platform::DragDrop& layer, std::shared_ptr<platform::DataObject> data,
                          platform::DropSource& source, uint32_t allowed,
                          const std::optional<DragImageSource>& image,
                          const std::function<void(const DragOutcome&)>& on_outcome) {
  std::optional<platform::DragImage> picture = image ? load_drag_image(*image) : std::nullopt;
  uint32_t effect = 0;
  // The effect the target reports is not examined: after a move the native side deletes nothing.
  uint32_t result = layer.do_drag_drop(std::move(data), source, allowed, picture, effect);
  platform::ComResult<platform::ScreenPoint> cursor = layer.cursor_pos();
  // This error is returned even when the drop itself took place, and `on_outcome` is then not
  // called.
  if (!cursor) return std::unexpected(DragError::windows(cursor.error()));
  if (on_outcome) on_outcome(DragOutcome{result == platform::drag_hresult::kDrop, *cursor});
  return {};
}

}  // namespace

PreparedPath prepare_drag_path(std::string_view path) {
  platform::SysResult<std::string> canonical = platform::fs().canonical_path(path);
  std::string resolved = canonical ? std::move(*canonical) : std::string(path);
  // The text must be made before `resolved` is moved into the result.
  std::string text = unicode::lossy_utf8(resolved);
  return PreparedPath{std::move(resolved), std::move(text)};
}

void premultiply_to_bgra(std::vector<uint8_t>& pixels) {
  // The bound `i + 3` leaves an incomplete pixel at the end untouched and lets an empty vector
  // pass.
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    uint32_t a = pixels[i + 3];
    // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    // All three channels are computed before any is stored, since blue overwrites the slot red is
    // read from.
    uint8_t r = static_cast<uint8_t>((pixels[i] * a + 127) / 255);
    uint8_t g = static_cast<uint8_t>((pixels[i + 1] * a + 127) / 255);
    uint8_t b = static_cast<uint8_t>((pixels[i + 2] * a + 127) / 255);
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
  }
}

std::optional<platform::DragImage> load_drag_image(const DragImageSource& source) {
  std::optional<imaging::RgbaImage> image;
  if (const ImageBytes* given = std::get_if<ImageBytes>(&source)) {
    image = decode(given->bytes);
  } else {
    PreparedPath path = prepare_drag_path(std::get<ImagePath>(source).path);
    platform::SysResult<std::string> bytes = platform::fs().read_file_prefix(path.resolved, kMaxImageFileBytes);
    if (bytes) image = decode(*bytes);
  }
  // Covers bytes that do not decode, a file that cannot be read and an image without area.
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  premultiply_to_bgra(image->rgba);
  return platform::DragImage{image->width, image->height, std::move(image->rgba)};
}

DragResult<void> start_native_drag(platform::DragDrop* layer, platform::ShellNamespace& shell,
                                   const DraggedItem& item, const std::optional<DragImageSource>& image,
                                   const std::function<void(const DragOutcome&)>& on_outcome, DragMode mode) {
  if (!layer) return std::unexpected(DragError::unsupported_window());
  if (const auto* paths = std::get_if<std::vector<std::string>>(&item)) {
    // Both lists grow together, so the same index means the same path in each.
    std::vector<std::string> resolved, texts;
    for (const std::string& path : *paths) {
      PreparedPath prepared = prepare_drag_path(path);
      resolved.push_back(std::move(prepared.resolved));
      texts.push_back(std::move(prepared.shell_text));
    }
    DragResult<std::shared_ptr<platform::DataObject>> data = create_drag_data_object(resolved, texts, shell);
    if (!data) return std::unexpected(data.error());
    FileDropSource source;
    // Exactly one effect is allowed, so the target cannot choose between copy and move.
    uint32_t allowed = mode == DragMode::kMove ? platform::kDropEffectMove : platform::kDropEffectCopy;
    return run_drag(*layer, std::move(*data), source, allowed, image, on_outcome);
  }
  // A data item carries the current folder instead; its source never lets it drop.
  platform::SysResult<std::string> current = platform::fs().canonical_path("./");
  // Unlike a dragged path, the current folder has no fallback: if it cannot be resolved, no drag
  // starts.
  if (!current) return std::unexpected(DragError::io(current.error()));
  std::string text = unicode::lossy_utf8(*current);
  std::vector<std::string> resolved{*current}, texts{text};
  DragResult<std::shared_ptr<platform::DataObject>> data = create_drag_data_object(resolved, texts, shell);
  if (!data) return std::unexpected(data.error());
  CancellingDropSource source;
  // `mode` has no influence here; the allowed effect is copy even for a move.
  return run_drag(*layer, std::move(*data), source, platform::kDropEffectCopy, image, on_outcome);
}

}  // namespace nolvo::drag_out
