/*
 * Drives an in-process clipboard from a JSON test message, which can set a hold time, replace the
 * content as if from outside, and ask for a dump. The steps run in that order, so a dump shows the
 * content after the replacement. An empty result means either that no dump was asked for or that a
 * field was rejected; only a rejection writes `complaint`.
 */
#include "host/headless/clipboard_simulation.hpp"

#include <chrono>

#include "base/base64.hpp"

namespace nolvo::host::headless {
namespace {

// Bounds a test line can ask for: a day of holding, 64 formats.
constexpr int64_t kMaxHoldMs = 24LL * 3600 * 1000;
constexpr size_t kMaxFormats = 64;

OrderedJson dump(platform::InProcessClipboard& clipboard) {
  OrderedJson formats = OrderedJson::object();
  for (const auto& item : clipboard.content()) {
    std::string name = platform::clipboard_format_name(item.format);
    // A format without a name is listed under its decimal number.
    if (name.empty()) name = std::to_string(item.format);
    formats[name] = base64_encode(std::string_view(reinterpret_cast<const char*>(item.block.data()), item.block.size()));
  }
  return OrderedJson{{"op", "clipboard"}, {"sequence", clipboard.sequence()}, {"formats", std::move(formats)}};
}

}  // namespace

std::optional<OrderedJson> simulate_clipboard(const OrderedJson& message, platform::InProcessClipboard& clipboard,
                                              std::string& complaint) {
  bool wants_dump = false;
  // A null "dump" counts as absent, whereas a null "hold_ms" is rejected.
  if (auto flag = message.find("dump"); flag != message.end() && !flag->is_null()) {
    if (!flag->is_boolean()) {
      complaint = "\"dump\" must be a boolean";
      return std::nullopt;
    }
    wants_dump = flag->get<bool>();
  }
  if (auto hold = message.find("hold_ms"); hold != message.end()) {
    // The type test comes first because `get` throws on a value that isn't a number.
    if (!hold->is_number_integer() || hold->get<int64_t>() < 0 || hold->get<int64_t>() > kMaxHoldMs) {
      complaint = "clipboard hold_ms must be a whole number of milliseconds up to a day";
      return std::nullopt;
    }
    clipboard.hold_for(std::chrono::milliseconds(hold->get<int64_t>()));
  }
  if (auto external = message.find("external"); external != message.end()) {
    if (!external->is_object() || external->size() > kMaxFormats) {
      complaint = "clipboard external must be an object of at most 64 formats";
      return std::nullopt;
    }
    // Items are collected before the clipboard is touched, so one bad entry leaves the old content
    // in place. An empty object passes an empty list on.
    std::vector<platform::InProcessClipboard::Item> items;
    for (const auto& [name, value] : external->items()) {
      auto bytes = value.is_string() ? base64_decode(value.get_ref<const std::string&>()) : std::nullopt;
      uint32_t format = platform::clipboard_format_number(clipboard, name);
      if (!bytes || format == 0) {
        complaint = "clipboard external format \"" + name + "\" needs a name and base64 bytes";
        return std::nullopt;
      }
      items.push_back({format, std::vector<uint8_t>(bytes->begin(), bytes->end())});
    }
    clipboard.replace_externally(std::move(items));
  }
  if (wants_dump) return dump(clipboard);
  return std::nullopt;
}

}  // namespace nolvo::host::headless
