/*
 * Writes, reads and clears the clipboard's file list, with all access to the backend inside
 * with_open_clipboard. A write prepares its paths first, then opens the clipboard, empties it and
 * places four formats in turn. A read takes the names from CF_HDROP and the intent from the drop
 * effect, starting from an empty "copy" list that stands when data is absent. Block layouts come
 * from build_dropfiles and read_dropfiles.
 */
#include "src/system_clipboard/file_lists.hpp"

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "src/system_clipboard/file_list_formats.hpp"

namespace nolvo::system_clipboard {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Adds no terminator; the caller appends the zero unit first.
std::vector<uint8_t> utf16le_bytes(std::u16string_view units) {
  std::vector<uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t unit : units) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

// Normalising comes second so that a prefix in the canonical form is removed too.
std::string prepare_path(const std::string& path, platform::PathPolicy policy) {
  auto canonical = platform::fs().canonical_path(path);
  return normalize_clipboard_path(canonical ? *canonical : path, policy);
}

// Needs an open clipboard and at least one path, since front() is used. Emptying first keeps
// formats of an earlier copy from staying beside the new list. A failure returns at once and
// leaves the formats already placed.
Result<void> place_file_list(platform::ClipboardBackend& backend, const std::vector<std::string>& prepared,
                             uint32_t effect) {
  if (auto emptied = empty_clipboard(backend); !emptied) return emptied;
  // Set directly, so that the error names CF_HDROP; set_clipboard_global_data would report the
  // format's number.
  if (!backend.set(platform::clipboard_format::kHdrop, build_dropfiles(prepared))) {
    return fail(call_failed("SetClipboardData CF_HDROP", backend.last_error()));
  }
  // FileNameW and FileName hold a single path, so they carry just the first one.
  std::u16string first = utf8_to_utf16(prepared.front());
  first.push_back(0);
  if (auto r = set_clipboard_global_data(backend, backend.register_format("FileNameW"), utf16le_bytes(first)); !r) {
    return r;
  }
  std::vector<uint8_t> narrow = bytes_of(prepared.front());
  narrow.push_back(0);
  if (auto r = set_clipboard_global_data(backend, backend.register_format("FileName"), narrow); !r) return r;
  // A little-endian 32-bit value. The effects used here are 2 and 5, so the low byte is enough: 5
  // gives 05 00 00 00.
  const uint8_t effect_bytes[4] = {static_cast<uint8_t>(effect), 0, 0, 0};
  return set_clipboard_global_data(backend, backend.register_format("Preferred DropEffect"), effect_bytes);
}

}  // namespace

void to_json(OrderedJson& json, const ClipboardFileList& list) {
  json = OrderedJson{{"paths", list.paths}, {"operation", list.operation}};
}

std::string normalize_clipboard_path(std::string_view path, platform::PathPolicy policy) {
  std::string text = unicode::lossy_utf8(path);
  if (policy == platform::PathPolicy::Posix) return text;
  // The longer prefix is tested first because it also begins with "\\?\"; the other order would
  // turn "\\?\UNC\server" into "UNC\server".
  if (text.starts_with(R"(\\?\UNC\)")) {
    text.replace(0, 8, R"(\\)");
  } else if (text.starts_with(R"(\\?\)")) {
    text.erase(0, 4);
  }
  // Working on bytes cannot damage a character, since no multi-byte UTF-8 sequence contains '/'.
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

Result<void> write_clipboard_file_list(const Clipboard& clipboard, std::span<const std::string> paths,
                                       std::string_view operation, platform::PathPolicy policy) {
  if (paths.empty()) return {};
  // The | binds tighter than the conditional, so this is 2 for a move and 1 | 4 = 5 otherwise.
  uint32_t effect = operation == "move" ? kDropEffectMove : kDropEffectCopy | kDropEffectLink;
  std::vector<std::string> prepared;
  prepared.reserve(paths.size());
  // Done before opening, so that other programs are not kept off the clipboard during file system
  // calls.
  for (const std::string& path : paths) prepared.push_back(prepare_path(path, policy));
  return with_open_clipboard(clipboard, [&](platform::ClipboardBackend& backend) {
    return place_file_list(backend, prepared, effect);
  });
}

Result<ClipboardFileList> read_clipboard_file_list(const Clipboard& clipboard) {
  return with_open_clipboard(clipboard, [](platform::ClipboardBackend& backend) -> Result<ClipboardFileList> {
    ClipboardFileList list{{}, "copy"};
    if (!backend.available(platform::clipboard_format::kHdrop)) return list;
    auto block = backend.get(platform::clipboard_format::kHdrop);
    // No block with error code 0 is not a failure: the list stays without names and the effect is
    // still read.
    if (!block && backend.last_error() != 0) {
      return fail(call_failed("GetClipboardData CF_HDROP", backend.last_error()));
    }
    if (block) list.paths = read_dropfiles(*block);
    uint32_t effect_format = backend.register_format("Preferred DropEffect");
    if (backend.available(effect_format)) {
      // The move bit alone decides: 3 & 2 is nonzero and reads as "move", while 5 & 2 is zero and
      // leaves "copy".
      auto effect = backend.get(effect_format);
      if (!effect && backend.last_error() != 0) {
        return fail(call_failed("GetClipboardData drop effect", backend.last_error()));
      }
      // Only the first byte is read, as the shell does.
      if (effect && !effect->empty() && ((*effect)[0] & kDropEffectMove)) list.operation = "move";
    }
    return list;
  });
}

Result<void> clear_clipboard_file_list(const Clipboard& clipboard) {
  return with_open_clipboard(clipboard, [](platform::ClipboardBackend& backend) { return empty_clipboard(backend); });
}

}  // namespace nolvo::system_clipboard
