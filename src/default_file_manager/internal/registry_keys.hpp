#pragma once
// Capturing and restoring the per-user key trees the integration takes over, reading one string
// value and writing one verb command key. Every routine works below HKEY_CURRENT_USER through
// the registry layer it is given.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/registry.hpp"
#include "src/default_file_manager/internal/registry_snapshot.hpp"

namespace nolvo::default_file_manager {

// The value with its type name; nothing for a type number outside the table.
std::optional<RegistryValueSnapshot> registry_value_snapshot(std::string_view name,
                                                             const platform::RegistryValue& raw);
// REG_SZ holding `text` as UTF-16LE with one terminating zero (what write_registry_verbs stores).
RegistryValueSnapshot string_value_snapshot(std::string_view name, std::string_view text);

// The key and its whole subtree, values and subkeys in byte order; a missing key captures as
// {existed false}.
Result<RegistryKeySnapshot> capture_registry_key(platform::Registry& registry, std::string_view path);
// The three roots in order, or the first error.
Result<std::vector<RegistryKeySnapshot>> capture_registry_roots(platform::Registry& registry);
// Deletes each root's tree and recreates what existed. A list that is not exactly the three roots
// is refused before anything changes; a later failure leaves earlier roots restored.
Result<void> restore_registry_roots(platform::Registry& registry, const std::vector<RegistryKeySnapshot>& keys);
// Creates the key, writes its values in order and recurses into the subkeys that existed.
Result<void> restore_registry_values(platform::Registry& registry, const RegistryKeySnapshot& key);
// A string value's text (trailing zeros removed; REG_MULTI_SZ joined with line feeds), nothing
// when the key or value is missing.
Result<std::optional<std::string>> read_hkcu_string_value(platform::Registry& registry, std::string_view path,
                                                          std::string_view name);
// Creates the key and sets its default value to `command` and "DelegateExecute" to "" (REG_SZ).
Result<void> write_registry_verbs(platform::Registry& registry, std::string_view path, std::string_view command);

}  // namespace nolvo::default_file_manager
