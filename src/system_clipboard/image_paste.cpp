/*
 * Copies a saved picture file into a folder under a free name. A missing source or unusable
 * destination is answered with success false and a text, while later file-system failures become
 * the Result's error. The target name is reserved by creating an empty file before the content is
 * copied over it.
 */
#include "src/system_clipboard/image_paste.hpp"

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::system_clipboard {
namespace {

// Clashes 0 to 999 are retried, so the 1001st taken name is returned as an error.
constexpr int kMaxClashes = 1000;

// Counts one failure and no skips. `copied` stays null when source or destination was refused and
// is 0 when saving first is required.
ClipboardPasteResult refusal(std::string text, std::optional<uint32_t> copied = std::nullopt) {
  return {false, std::move(text), copied, 1, 0, std::nullopt};
}

// The destination's refusal, if any.
std::optional<ClipboardPasteResult> check_destination(std::string_view destination) {
  auto meta = platform::fs().metadata(destination, platform::Follow::kYes);
  if (!meta) return refusal("Destination path does not exist: " + std::string(destination));
  if (!meta->is_dir()) return refusal("Destination is not a directory: " + std::string(destination));
  return std::nullopt;
}

}  // namespace

void to_json(OrderedJson& json, const ClipboardPasteResult& r) {
  // Absent values are written as null, so the six keys are present in every answer.
  auto opt = [](const auto& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
  json = OrderedJson{{"success", r.success},
                     {"error", opt(r.error)},
                     {"copied_count", opt(r.copied_count)},
                     {"failed_count", opt(r.failed_count)},
                     {"skipped_count", opt(r.skipped_count)},
                     {"path", opt(r.path)}};
}

Result<ClipboardPasteResult> copy_saved_clipboard_image(std::string_view source, std::string_view destination) {
  platform::FileSystem& fs = platform::fs();
  auto source_meta = fs.metadata(source, platform::Follow::kYes);
  if (!source_meta || !source_meta->is_regular()) {
    return refusal("Saved clipboard image does not exist: " + std::string(source));
  }
  if (auto refused = check_destination(destination)) return *refused;
  const std::string candidate = file_operations::join_name(destination, "clipboard-image.png");
  // Each clash means another writer took the chosen name meanwhile; the bound only stops a file
  // system whose probes and creations disagree for good.
  for (int clash = 0;; ++clash) {
    // Chosen afresh on each round, so a name taken since the last one is seen and passed over.
    std::string target = file_operations::next_available_path(candidate, 1, "clipboard-image", "png", false, 0);
    // The name is taken here, exclusively; the copy then fills the file this call created.
    auto reserved = fs.create_new_file(target);
    if (!reserved) {
      uint32_t code = reserved.error().code;
      bool taken = code == platform::win32::kFileExists || code == platform::win32::kAlreadyExists;
      if (taken && clash < kMaxClashes) continue;
      return fail(platform::to_error(reserved.error()));
    }
    if (auto closed = (*reserved)->close(); !closed) {
      (void)fs.remove_file(target);
      return fail(platform::to_error(closed.error()));
    }
    // The reserving handle is gone before copy_file reopens the same path. If the copy fails, the
    // reserved file is removed, so no empty picture stays behind.
    reserved->reset();
    if (auto copied = fs.copy_file(source, target, {}); !copied) {
      (void)fs.remove_file(target);
      return fail(platform::to_error(copied.error()));
    }
    return ClipboardPasteResult{true, std::nullopt, 1, 0, 0, unicode::lossy_utf8(target)};
  }
}

ClipboardPasteResult paste_system_clipboard_image(std::string_view destination) {
  // A bad destination is reported ahead of the general refusal.
  if (auto refused = check_destination(destination)) return *refused;
  return refusal("Clipboard image must be saved before paste", 0);
}

}  // namespace nolvo::system_clipboard
