/*
 * Holds the table that maps a service name and a command name to a handler, and the reader
 * handlers use to pull typed arguments out of a call. A lookup walks the table by name and yields
 * the command, or null when either name is unknown. The typed readers build on two lookups, one
 * that treats null as absent and one that keeps it. A bad or missing argument leaves by exception,
 * so a handler reads its values one after another without checking each.
 */
#include "host/core/services/service.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {

std::span<const Service> all_services() {
  // Built once, at the first call, and kept for the life of the process, so the returned span
  // stays valid. The size is part of the type: a new row needs the 18 raised, or it does not
  // compile.
  static const std::array<Service, 18> kServices{{
      {"app", app_commands(), std::nullopt},
      {"autostart", autostart_commands(), "autostart"},
      {"clipboard-manager", clipboard_manager_commands(), "clipboard"},
      {"dialog", dialog_commands(), "dialog"},
      {"drag", drag_commands(), "drag"},
      {"event", event_commands(), std::nullopt},
      {"global-shortcut", global_shortcut_commands(), "global-shortcut"},
      {"image", image_commands(), std::nullopt},
      {"menu", menu_commands(), std::nullopt},
      {"opener", opener_commands(), "opener"},
      {"path", path_commands(), std::nullopt},
      {"resources", resources_commands(), std::nullopt},
      {"store", store_commands(), "store"},
      {"system-fonts", system_fonts_commands(), "system-fonts"},
      {"tray", tray_commands(), std::nullopt},
      {"webview", webview_commands(), std::nullopt},
      {"window", window_commands(), std::nullopt},
      {"window-state", window_state_commands(), "window-state"},
  }};
  return kServices;
}

// Both names must match exactly, case included.
const Command* find_command(std::string_view service, std::string_view command) {
  for (const Service& s : all_services()) {
    if (s.name != service) continue;
    for (const Command& c : s.commands) {
      if (c.name == command) return &c;
    }
  }
  return nullptr;
}

}  // namespace nolvo::host::services

namespace nolvo::host {

// Turns the text form of a channel into its number: "__CHANNEL__:42" becomes 42. A plain number,
// or text of another shape, comes back unchanged.
OrderedJson channel_id(const OrderedJson& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.starts_with(kPrefix)) {
      std::string digits = text.substr(kPrefix.size());
      // At least one digit and at most nine keep std::stoul from throwing: the largest value let
      // through, 999999999, fits 32 bits.
      if (!digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos) {
        return std::stoul(digits);
      }
    }
  }
  return value;
}

}  // namespace nolvo::host

namespace nolvo::host::services {

IpcReply not_supported(const Call& call) {
  return fail(std::string(call.message.command) + " is not supported on this platform");
}

IpcReply answer(Result<void> done) {
  if (!done) return forward_error(done);
  return OrderedJson(nullptr);
}

// Keeps a reference to the call, which must outlive this reader.
Args::Args(const Call& call) : call_(call), args_(call.message.args()) {}

std::unexpected<Error> Args::error(std::string_view key, std::string_view what) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(call_.command) +
              "`: " + std::string(what));
}

void Args::reject(std::string_view key, std::string_view what) const {
  throw DecodeFailure{std::move(error(key, what).error().message)};
}

void Args::missing(std::string_view key) const {
  reject(key, "command " + std::string(call_.command) + " missing required key " + std::string(key));
}

const OrderedJson* Args::find(std::string_view key) const {
  const OrderedJson* v = find_last(args_, key);
  // Null counts as absent here, so optional readers give nullopt for it and required ones report a
  // missing key.
  return v && !v->is_null() ? v : nullptr;
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const OrderedJson* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) reject(key, "invalid type: expected a string");
  return v->get<std::string>();
}

std::string Args::text(std::string_view key) const {
  std::optional<std::string> v = optional_text(key);
  if (!v) missing(key);
  // missing() throws, so v holds a value once this line is reached.
  return std::move(*v);
}

std::optional<double> Args::optional_number(std::string_view key) const {
  const OrderedJson* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) reject(key, "invalid type: expected a number");
  double d = v->get<double>();
  // The whole-number and coordinate readers pass through here too, so neither sees NaN or an
  // infinity.
  if (!std::isfinite(d)) reject(key, "invalid value: expected a finite number");
  return d;
}

double Args::number(std::string_view key) const {
  std::optional<double> v = optional_number(key);
  if (!v) missing(key);
  return *v;
}

bool Args::flag(std::string_view key, bool fallback) const {
  const OrderedJson* v = find(key);
  if (!v) return fallback;
  if (!v->is_boolean()) reject(key, "invalid type: expected a boolean");
  return v->get<bool>();
}

std::optional<uint32_t> Args::optional_whole(std::string_view key) const {
  std::optional<double> v = optional_number(key);
  if (!v) return std::nullopt;
  double d = *v;
  // A double holds each 32-bit integer exactly, so the comparison loses nothing: 3.0 passes, -1
  // and 1.5 do not. Casting an out-of-range double would be undefined, hence the check first.
  if (d < 0 || d > std::numeric_limits<uint32_t>::max() || d != std::floor(d)) {
    reject(key, "invalid value: expected a whole number from 0 to 4294967295");
  }
  return static_cast<uint32_t>(d);
}

uint32_t Args::whole(std::string_view key) const {
  std::optional<uint32_t> v = optional_whole(key);
  if (!v) missing(key);
  return *v;
}

int32_t Args::coordinate(std::string_view key) const {
  double v = number(key);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max() || v != std::floor(v)) {
    reject(key, "invalid value: expected a whole number from -2147483648 to 2147483647");
  }
  return static_cast<int32_t>(v);
}

const OrderedJson& Args::any(std::string_view key) const {
  // Goes round find(), which would turn a null value into a missing key.
  const OrderedJson* v = find_last(args_, key);
  if (!v) missing(key);
  return *v;
}

std::vector<std::string> Args::texts(std::string_view key) const {
  const OrderedJson* v = find(key);
  if (!v) missing(key);
  if (!v->is_array()) reject(key, "invalid type: expected an array of strings");
  std::vector<std::string> out;
  // An empty array gives an empty vector; one item of another type rejects the whole argument.
  for (const auto& item : *v) {
    if (!item.is_string()) reject(key, "invalid type: expected an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A label that is present but not a string is still rejected; the caller stands in just for an
// absent or null one.
std::string Args::label() const { return optional_text("label").value_or(call_.caller()); }

}  // namespace nolvo::host::services
