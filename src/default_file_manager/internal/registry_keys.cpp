/*
 * Moves per-user key trees between the live registry and snapshot records, and reads or writes
 * single values for the verb keys. Capturing walks a key recursively and sorts what it finds, so
 * equal trees give equal records; restoring deletes each root's tree and rebuilds it from the
 * record. Data travels as raw bytes, while type numbers become names on capture and numbers again
 * on restore, and a type outside that table stops either direction. Nothing is rolled back here: a
 * failure returns at once and earlier writes stay.
 */
#include "src/default_file_manager/internal/registry_keys.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.hpp"

namespace nolvo::default_file_manager {
namespace {

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegMultiSz = 7;
// The Win32 code for an unsupported data type, raised here rather than by a registry call so that
// the message reads like any other system error.
constexpr uint32_t kUnsupportedType = 1630;

std::string sys_text(const platform::SysError& e) { return e.to_string(); }

// The one failure treated as a normal answer. Others, such as access denied, must surface: a key
// wrongly recorded as absent would be deleted by the next restore.
bool is_missing(const platform::SysError& e) { return e.code == platform::win32::kFileNotFound; }

// Low byte first whatever the host's byte order: "A" gives 41 00 00 00, and empty text gives just
// the two zero bytes of the terminator.
std::string utf16_with_zero(std::string_view text) {
  std::u16string units = unicode::utf8_to_utf16(text);
  std::string bytes;
  bytes.reserve(units.size() * 2 + 2);
  for (char16_t u : units) {
    bytes.push_back(char(u & 0xff));
    bytes.push_back(char(u >> 8));
  }
  bytes.append(2, '\0');
  return bytes;
}

}  // namespace

std::optional<RegistryValueSnapshot> registry_value_snapshot(std::string_view name,
                                                             const platform::RegistryValue& raw) {
  std::optional<std::string_view> type = registry_type_name(raw.type);
  if (!type) return std::nullopt;
  return RegistryValueSnapshot{std::string(name), std::string(*type), raw.data};
}

// Uses the same encoder as write_registry_verbs, so a record built in memory equals one captured
// after the write.
RegistryValueSnapshot string_value_snapshot(std::string_view name, std::string_view text) {
  return {std::string(name), "REG_SZ", utf16_with_zero(text)};
}

Result<RegistryKeySnapshot> capture_registry_key(platform::Registry& registry, std::string_view path) {
  // Only this open decides whether the key exists. If the key vanishes before the enumerations
  // below, that is an error, not an absent key.
  if (auto opened = registry.open_key(path); !opened) {
    if (is_missing(opened.error())) return RegistryKeySnapshot{std::string(path), false, {}, {}};
    return fail(fmt::format("Failed to open registry key \"{}\": {}", path, sys_text(opened.error())));
  }
  RegistryKeySnapshot key{std::string(path), true, {}, {}};
  auto values = registry.enum_values(path);
  if (!values) {
    return fail(fmt::format("Failed to enumerate values for registry key \"{}\": {}", path, sys_text(values.error())));
  }
  for (const platform::NamedRegistryValue& v : *values) {
    std::optional<RegistryValueSnapshot> value = registry_value_snapshot(v.name, v.value);
    // Skipping the value would lose it for good, because restoring first deletes the tree; so one
    // unknown type fails the whole capture.
    if (!value) {
      return fail(fmt::format("Failed to enumerate values for registry key \"{}\": {}", path,
                              sys_text(platform::SysError{kUnsupportedType})));
    }
    key.values.push_back(std::move(*value));
  }
  auto names = registry.enum_subkeys(path);
  if (!names) {
    return fail(fmt::format("Failed to enumerate subkeys for registry key \"{}\": {}", path, sys_text(names.error())));
  }
  // Records are compared with ==, which depends on order, so the order must not come from the
  // enumeration. Byte order puts "" first and "A" before "b".
  std::ranges::sort(key.values, {}, &RegistryValueSnapshot::name);
  std::ranges::sort(*names);
  for (const std::string& name : *names) {
    // A subkey deleted since the enumeration comes back as existed false and stays in the list;
    // restoring skips it.
    Result<RegistryKeySnapshot> sub = capture_registry_key(registry, fmt::format("{}\\{}", path, name));
    if (!sub) return sub;
    key.subkeys.push_back(std::move(*sub));
  }
  return key;
}

// The order of kRegistryRoots is part of the result, since restore_registry_roots refuses a list
// in another order.
Result<std::vector<RegistryKeySnapshot>> capture_registry_roots(platform::Registry& registry) {
  std::vector<RegistryKeySnapshot> out;
  for (std::string_view root : kRegistryRoots) {
    Result<RegistryKeySnapshot> key = capture_registry_key(registry, root);
    if (!key) return std::unexpected(key.error());
    out.push_back(std::move(*key));
  }
  return out;
}

// Writes on top of whatever is there and does not look at key.existed, so the caller must have
// deleted the tree and checked that flag first.
Result<void> restore_registry_values(platform::Registry& registry, const RegistryKeySnapshot& key) {
  if (auto created = registry.create_key(key.path); !created) {
    return fail(fmt::format("Failed to create registry key \"{}\": {}", key.path, sys_text(created.error())));
  }
  for (const RegistryValueSnapshot& v : key.values) {
    std::optional<uint32_t> type = registry_type_number(v.value_type);
    // Types are looked up one by one, so values before an unknown type are already written when
    // this fails.
    if (!type) return fail(fmt::format("Unsupported registry value type: {}", v.value_type));
    if (auto set = registry.set_value(key.path, v.name, {*type, v.bytes}); !set) {
      return fail(fmt::format("Failed to restore registry value \"{}\" in \"{}\": {}", v.name, key.path,
                              sys_text(set.error())));
    }
  }
  for (const RegistryKeySnapshot& sub : key.subkeys) {
    if (!sub.existed) continue;
    if (auto restored = restore_registry_values(registry, sub); !restored) return restored;
  }
  return {};
}

Result<void> restore_registry_roots(platform::Registry& registry, const std::vector<RegistryKeySnapshot>& keys) {
  // Each path below goes to delete_tree, so the list has to be exactly the expected roots before
  // the first deletion.
  if (!validate_registry_roots(keys)) return fail("Refusing to restore invalid registry snapshot roots");
  for (const RegistryKeySnapshot& key : keys) {
    // A tree that is already missing is the wanted state, not a failure.
    if (auto deleted = registry.delete_tree(key.path); !deleted && !is_missing(deleted.error())) {
      return fail(fmt::format("Failed to delete registry key \"{}\": {}", key.path, sys_text(deleted.error())));
    }
    if (!key.existed) continue;
    if (auto restored = restore_registry_values(registry, key); !restored) return restored;
  }
  return {};
}

Result<std::optional<std::string>> read_hkcu_string_value(platform::Registry& registry, std::string_view path,
                                                          std::string_view name) {
  if (auto opened = registry.open_key(path); !opened) {
    if (is_missing(opened.error())) return std::nullopt;
    return fail(fmt::format("Failed to open registry key \"{}\": {}", path, sys_text(opened.error())));
  }
  auto value = registry.query_value(path, name);
  if (!value && is_missing(value.error())) return std::nullopt;
  // Stands for a value that exists but is not a string; a failed query replaces it with its own
  // error.
  platform::SysError error{kUnsupportedType};
  if (!value) {
    error = value.error();
  } else if (value->type == kRegSz || value->type == kRegExpandSz || value->type == kRegMultiSz) {
    std::string text = unicode::utf16le_to_utf8(value->data);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Must follow the trimming above: "x", zero, "y", zero, zero becomes "x\ny", whereas replacing
    // first would leave two line feeds at the end.
    if (value->type == kRegMultiSz) std::ranges::replace(text, '\0', '\n');
    return text;
  }
  return fail(fmt::format("Failed to read value \"{}\" from registry key \"{}\": {}", name, path, sys_text(error)));
}

// The command goes in first, so if the second write fails the key keeps its new command and the
// caller has to undo it.
Result<void> write_registry_verbs(platform::Registry& registry, std::string_view path, std::string_view command) {
  if (auto created = registry.create_key(path); !created) {
    return fail(fmt::format("Failed to create registry key \"{}\": {}", path, sys_text(created.error())));
  }
  if (auto set = registry.set_value(path, "", {kRegSz, utf16_with_zero(command)}); !set) {
    return fail(fmt::format("Failed to write default value for registry key \"{}\": {}", path, sys_text(set.error())));
  }
  // The shell prefers a DelegateExecute handler to the command line; an empty per-user value hides
  // one registered machine-wide.
  if (auto set = registry.set_value(path, "DelegateExecute", {kRegSz, utf16_with_zero("")}); !set) {
    return fail(fmt::format("Failed to write DelegateExecute for registry key \"{}\": {}", path,
                            sys_text(set.error())));
  }
  return {};
}

}  // namespace nolvo::default_file_manager
