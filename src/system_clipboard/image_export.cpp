/*
 * Turns the clipboard picture into numbers, a PNG file or JSON text. The probe opens the clipboard
 * and measures a DIB header without decoding pixels. The save first clears old PNG files from the
 * folder, then tries to copy ready-made PNG data and, when there is none, encodes the picture that
 * the library reader decodes. Both routes write through write_replacing, so the target name
 * appears once its content is complete. The folder must exist before a save, which is what
 * prepare_clipboard_temp_dir is for. The process-wide state is the temporary-name counter and a
 * fixed table of decimal numbers.
 */
#include "src/system_clipboard/image_export.hpp"

#include <fmt/core.h>

#include <array>
#include <atomic>
#include <vector>

#include "base/unicode.hpp"
#include "imaging/png.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/private_dir.hpp"
#include "src/system_clipboard/image_library.hpp"

namespace nolvo::system_clipboard {
namespace {

// The save and the read back both build their path from this name. Its ".png" ending also lets the
// next save sweep it away.
constexpr std::string_view kFileName = "clipboard-image.png";
constexpr size_t kWriteBuffer = 8192;
// A saved file is read back whole; nothing this program writes there comes near this.
constexpr size_t kMaxReadBack = size_t{1} << 30;

// The top byte is widened to unsigned before its shift, since a value of 128 or more moved up 24
// bits does not fit a signed int. The caller must have checked that at + 3 lies inside `b`.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::string_view bytes_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The extension as the free-name rule sees it: after the last '.', unless that is the first character.
bool has_png_extension(std::string_view name) {
  // The match is case-sensitive: "a.b.png" passes, while "x.PNG" and ".png" do not.
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "png";
}

// Atomic, so two saves running at once in this process get different temporary names; the process
// id in the name separates processes.
std::atomic<uint64_t> g_temp_counter{0};

// Writes `target` through a new file beside it (created exclusively, so no link is followed),
// renamed over `target` once complete; the temporary file is removed on failure.
Result<void> write_replacing(const std::string& target,
                             const std::function<Result<void>(platform::WritableFile&)>& write) {
  platform::FileSystem& fs = platform::fs();
  std::string temp;
  std::unique_ptr<platform::WritableFile> file;
  // A name that already exists, perhaps left by an earlier process with the same id, leads to the
  // next counter value. Another creation error ends the attempt before there is anything to
  // remove.
  for (;;) {
    temp = fmt::format("{}.{}.{}.tmp", target, platform::current_process_id(), g_temp_counter.fetch_add(1));
    auto created = fs.create_new_file(temp);
    if (created) {
      file = std::move(*created);
      break;
    }
    uint32_t code = created.error().code;
    if (code != platform::win32::kFileExists && code != platform::win32::kAlreadyExists) {
      return fail(platform::to_error(created.error()));
    }
  }
  Result<void> written = write(*file);
  if (written) {
    // Closing can report a write that failed late, so it counts as part of writing and blocks the
    // rename.
    if (auto closed = file->close(); !closed) written = fail(platform::to_error(closed.error()));
  }
  // The handle is dropped before the file is renamed or removed, on success and on failure.
  file.reset();
  if (written) {
    if (auto renamed = fs.rename(temp, target, platform::RenameMode::Replace); !renamed) {
      written = fail(platform::to_error(renamed.error()));
    }
  }
  // Covers a failed write, close or rename alike. The result of the removal is ignored so that the
  // first error is the one reported.
  if (!written) (void)fs.remove_file(temp);
  return written;
}

// Reads the finished file's size from the file system, because the encoding route does not count
// the bytes it writes. The path is made valid UTF-8 because it goes into JSON.
Result<SavedClipboardImage> saved_size(const std::string& target) {
  auto meta = platform::fs().metadata(target, platform::Follow::kNo);
  if (!meta) return fail(platform::to_error(meta.error()));
  return SavedClipboardImage{unicode::lossy_utf8(target), meta->size};
}

}  // namespace

void to_json(OrderedJson& json, const ClipboardImageInfo& info) {
  json = OrderedJson{{"width", info.width},
                     {"height", info.height},
                     {"sizeBytes", info.size_bytes},
                     {"clipboardSequence", info.clipboard_sequence}};
}

void to_json(OrderedJson& json, const SavedClipboardImage& saved) {
  json = OrderedJson{{"path", saved.path}, {"sizeBytes", saved.size_bytes}};
}

std::optional<std::pair<uint64_t, uint64_t>> measure_dib_header(std::span<const uint8_t> block) {
  if (block.size() < 4) return std::nullopt;
  uint32_t header = le32(block, 0);
  // The core header has unsigned 16-bit sides at offsets 4 and 6, so 8 bytes are enough. Bytes 12
  // 0 0 0 0 0 7 0 give 0 x 7.
  if (header == 12 && block.size() >= 8) {
    return std::pair<uint64_t, uint64_t>{block[4] | block[5] << 8, block[6] | block[7] << 8};
  }
  if (header >= 40 && block.size() >= 12) {
    // The sides are signed 32-bit values widened to 64 bits before negation: -480 becomes 480, and
    // even the lowest value, -2147483648, has a magnitude that fits.
    int64_t width = static_cast<int32_t>(le32(block, 4));
    int64_t height = static_cast<int32_t>(le32(block, 8));
    if (width == 0 || height == 0) return std::nullopt;
    return std::pair<uint64_t, uint64_t>{width < 0 ? -width : width, height < 0 ? -height : height};
  }
  return std::nullopt;
}

Result<std::optional<ClipboardImageInfo>> probe_dib_format(platform::ClipboardBackend& backend, uint32_t format,
                                                           uint32_t sequence) {
  if (!backend.available(format)) return std::nullopt;
  auto block = backend.get(format);
  if (!block) {
    // A missing block with error code 0 means no picture here; a nonzero code is a real failure
    // for the caller to see.
    if (uint32_t error = backend.last_error(); error != 0) {
      return fail(call_failed(fmt::format("GetClipboardData image format {}", format), error));
    }
    return std::nullopt;
  }
  if (block->empty()) return std::nullopt;
  auto sides = measure_dib_header(*block);
  if (!sides) return std::nullopt;
  return ClipboardImageInfo{sides->first, sides->second, block->size(), sequence};
}

Result<std::optional<ClipboardImageInfo>> read_clipboard_image_info(const Clipboard& clipboard) {
  return with_open_clipboard(clipboard,
                             [](platform::ClipboardBackend& backend) -> Result<std::optional<ClipboardImageInfo>> {
                               // Read while the clipboard is open, so the number belongs to the
                               // same content as the header measured below.
                               uint32_t sequence = backend.sequence();
                               auto v5 = probe_dib_format(backend, platform::clipboard_format::kDibV5, sequence);
                               // Both an error and an empty answer for CF_DIBV5 fall through; the
                               // CF_DIB answer is then final, error included.
                               if (v5 && *v5) return v5;
                               return probe_dib_format(backend, platform::clipboard_format::kDib, sequence);
                             });
}

std::string clipboard_temp_dir() {
  auto runtime = platform::get_env("XDG_RUNTIME_DIR");
  // An empty or relative value is treated like an unset one. The fallback carries the user id so
  // that users sharing /tmp get separate folders.
  if (runtime && runtime->starts_with('/')) return *runtime + "/nolvo-file-manager/clipboard";
  return fmt::format("/tmp/nolvo-file-manager-{}/clipboard", platform::current_user_id());
}

Result<void> prepare_clipboard_temp_dir(const std::string& dir) {
  size_t slash = dir.rfind('/');
  // Parent first, since `dir` is created inside it. A path with no slash, or with its last slash
  // at the start, yields an empty parent, which is skipped.
  for (const std::string& folder : {dir.substr(0, slash == std::string::npos ? 0 : slash), dir}) {
    if (folder.empty()) continue;
    if (auto made = platform::ensure_private_dir(folder); !made) {
      return fail(platform::to_error(made.error(), "Failed to create clipboard temp directory"));
    }
  }
  return {};
}

Result<std::optional<SavedClipboardImage>> copy_clipboard_png_to_file(const Clipboard& clipboard,
                                                                       const std::string& target) {
  // The data is copied out under the mutex and written after the clipboard is closed.
  auto data = with_open_clipboard(
      clipboard, [](platform::ClipboardBackend& backend) -> Result<std::optional<std::vector<uint8_t>>> {
        // "PNG" wins when both names hold usable data. Data of the wrong size or without the
        // signature moves on to the next name, but a read that fails with an error code ends the
        // search.
        for (std::string_view name : {"PNG", "image/png"}) {
          uint32_t format = backend.register_format(name);
          if (format == 0 || !backend.available(format)) continue;
          auto block = backend.get(format);
          if (!block) {
            if (uint32_t error = backend.last_error(); error != 0) {
              return fail(call_failed(fmt::format("GetClipboardData format {}", format), error));
            }
            continue;
          }
          if (block->size() >= 8 && block->size() <= kMaxClipboardPngBytes && imaging::has_png_signature(bytes_text(*block))) {
            return block;
          }
        }
        return std::nullopt;
      });
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return std::nullopt;
  const std::vector<uint8_t>& bytes = **data;
  auto written = write_replacing(target, [&](platform::WritableFile& file) -> Result<void> {
    if (auto w = file.write(bytes_text(bytes)); !w) return fail(platform::to_error(w.error()));
    return {};
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return SavedClipboardImage{unicode::lossy_utf8(target), bytes.size()};
}

Result<std::optional<SavedClipboardImage>> save_clipboard_image_to_temp_png(const Clipboard& clipboard,
                                                                             const std::string& dir) {
  platform::FileSystem& fs = platform::fs();
  std::vector<std::string> old;
  // Names are collected first and removed afterwards, so the folder does not change while it is
  // being listed.
  auto listed = fs.list_dir(dir, [&](std::string_view name) {
    if (has_png_extension(name)) old.emplace_back(name);
  });
  if (!listed) return fail(platform::to_error(listed.error()));
  for (const std::string& name : old) (void)fs.remove_file(dir + "/" + name);

  const std::string target = dir + "/" + std::string(kFileName);
  auto copied = copy_clipboard_png_to_file(clipboard, target);
  // An error or a saved file is the answer; just the case of no usable PNG data continues to the
  // decoded picture.
  if (!copied || *copied) return copied;

  // This opens the clipboard itself, so it must come after the guarded access above has ended. Its
  // errors, a busy clipboard among them, are answered as no picture.
  auto image = read_clipboard_library_image(*clipboard.backend, clipboard.sleep);
  if (!image) return std::nullopt;
  // Keeping the pixel count below 2^62 means the multiplication by 4 in the next check cannot
  // overflow 64 bits.
  if (uint64_t{image->width} * image->height >= (uint64_t{1} << 62)) return fail("Clipboard image dimensions are too large");
  if (image->rgba.size() != uint64_t{image->width} * image->height * 4) {
    return fail("Clipboard image has unexpected pixel data size");
  }
  auto written = write_replacing(target, [&](platform::WritableFile& file) -> Result<void> {
    std::string buffer;
    buffer.reserve(kWriteBuffer);
    auto flush = [&]() -> Result<void> {
      if (auto w = file.write(buffer); !w) return fail(platform::to_error(w.error()));
      buffer.clear();
      return {};
    };
    auto encoded = imaging::write_png_rgba(*image, [&](std::string_view bytes) -> Result<void> {
      while (!bytes.empty()) {
        // The buffer is flushed as soon as it fills, so there is room for at least one byte here
        // and the loop advances. A 10,000-byte piece arriving at an empty buffer writes 8192 bytes
        // and keeps 1808.
        size_t take = std::min(bytes.size(), kWriteBuffer - buffer.size());
        buffer.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (buffer.size() == kWriteBuffer) {
          if (auto f = flush(); !f) return f;
        }
      }
      return {};
    });
    if (!encoded) return encoded;
    // Writes the tail that did not fill the buffer; without it the PNG would be cut short.
    return flush();
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return saved_size(target);
}

std::string clipboard_image_png_json(const ClipboardImageInfo& info, uint64_t size_bytes, std::string_view png) {
  static const std::array<std::string, 256> kNumbers = [] {
    std::array<std::string, 256> numbers;
    for (int i = 0; i < 256; ++i) numbers[i] = std::to_string(i);
    return numbers;
  }();
  std::string out = fmt::format(R"({{"width":{},"height":{},"sizeBytes":{},"pngBytes":[)", info.width, info.height,
                                size_bytes);
  // A byte takes at most three digits and a comma, hence 4 characters each, plus 2 for the closing
  // "]}".
  out.reserve(out.size() + png.size() * 4 + 2);
  for (size_t i = 0; i < png.size(); ++i) {
    if (i != 0) out.push_back(',');
    // The cast keeps bytes of 128 and up from becoming negative indexes where char is signed: 0x89
    // selects "137".
    out.append(kNumbers[static_cast<uint8_t>(png[i])]);
  }
  out.append("]}");
  return out;
}

Result<std::optional<std::string>> read_clipboard_image_png_bytes(const Clipboard& clipboard, const std::string& dir) {
  auto info = read_clipboard_image_info(clipboard);
  if (!info) return std::unexpected(std::move(info.error()));
  // Without a measurable bitmap header the answer is nothing, and the save, with its sweep of old
  // files, does not run.
  if (!*info) return std::nullopt;
  auto saved = save_clipboard_image_to_temp_png(clipboard, dir);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return std::nullopt;
  auto bytes = platform::fs().read_file_prefix(dir + "/" + std::string(kFileName), kMaxReadBack);
  if (!bytes) return fail(platform::to_error(bytes.error()));
  // The sides come from the probed header, while the size is that of the saved PNG file and
  // replaces the probe's block size.
  return clipboard_image_png_json(**info, (*saved)->size_bytes, *bytes);
}

}  // namespace nolvo::system_clipboard
