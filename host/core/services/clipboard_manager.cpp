// clipboard-manager: text and pictures on the system clipboard, through the clipboard layer.

#include <array>

#include "base/unicode.hpp"
#include "host/core/services/internal/image.hpp"
#include "host/core/services/shapes.hpp"
#include "host/core/services/internal/tables.hpp"
#include "imaging/png.hpp"
#include "src/system_clipboard/access.hpp"
#include "src/system_clipboard/image_library.hpp"
#include "src/system_clipboard/image_write.hpp"
#include "src/system_clipboard/text.hpp"

namespace nolvo::host::services {
namespace clipboard_manager_service {

IpcReply read_text(const Call&) {
  auto text = system_clipboard::read_clipboard_unicode_text(system_clipboard::process_clipboard());
  if (!text) return forward_error(text);
  return OrderedJson(std::move(*text));
}

// The clipboard block is built by hand as UTF-16, low byte first, with a two-byte terminator: "A"
// becomes 41 00 00 00.
IpcReply write_text(const Call& call) {
  auto text = Args(call).text("text");
  std::u16string units = unicode::utf8_to_utf16(text);
  std::vector<uint8_t> block;
  // One extra unit leaves room for the terminator.
  block.reserve((units.size() + 1) * 2);
  for (char16_t u : units) {
    // Splitting by value fixes the byte order whatever the machine's own: U+20AC is stored as AC
    // 20. Characters beyond U+FFFF arrive as two units and take four bytes.
    block.push_back(static_cast<uint8_t>(u & 0xFF));
    block.push_back(static_cast<uint8_t>(u >> 8));
  }
  block.insert(block.end(), {0, 0});
  // Emptying and setting happen within one opening of the clipboard, in that order, because
  // emptying afterwards would drop the new text. If emptying fails, the text is not set.
  return answer(system_clipboard::with_open_clipboard(
      system_clipboard::process_clipboard(), [&](platform::ClipboardBackend& backend) -> Result<void> {
        if (auto emptied = system_clipboard::empty_clipboard(backend); !emptied) return emptied;
        return system_clipboard::set_clipboard_global_data(backend, platform::clipboard_format::kUnicodeText, block);
      }));
}

// {"rid","width","height"} of a new image resource.
IpcReply read_image(const Call& call) {
  auto image = system_clipboard::read_clipboard_library_image(platform::system_clipboard());
  if (!image) return forward_error(image);
  auto resource = std::make_shared<ImageResource>();
  resource->image = std::move(*image);
  // The key order is fixed by insertion, so rid gets a placeholder first and its real value last.
  // The size has to be read before the resource is moved into the table, since the pointer is
  // empty after that.
  OrderedJson out{{"rid", 0}};
  out.update(size_json({resource->image.width, resource->image.height}));
  out["rid"] = resource_table(call.app).add(std::move(resource));
  return out;
}

IpcReply write_image(const Call& call) {
  Args args(call);
  // The page passes the id of an existing image resource, not pixels; its RGBA data is encoded as
  // PNG before it goes to the clipboard.
  auto image = must(image_arg(call, args, "image"));
  auto png = imaging::encode_png_rgba(image->image);
  if (!png) return forward_error(png);
  // This only views the memory of png, which must stay alive until the write returns.
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(png->data()), png->size());
  return answer(system_clipboard::write_clipboard_image(system_clipboard::process_clipboard(), bytes));
}

constexpr std::array kCommands{
    Command{"read_image", read_image},
    Command{"read_text", read_text},
    Command{"write_image", write_image},
    Command{"write_text", write_text},
};

}  // namespace clipboard_manager_service

std::span<const Command> clipboard_manager_commands() { return clipboard_manager_service::kCommands; }

}  // namespace nolvo::host::services
