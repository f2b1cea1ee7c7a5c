#pragma once
// Our stand-in for the per-user registry (the tree below HKEY_CURRENT_USER). Key paths are
// components joined by '\' without a leading one; names match ignoring ASCII case and keep the
// case they were created with; the empty value name is the key's default value. Values and
// subkeys enumerate in insertion order. Errors are Win32 codes: 2 missing, 5 refused.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

struct RegistryValue {
  uint32_t type = 0;  // any number is stored as given
  std::string data;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

struct NamedRegistryValue {
  std::string name;
  RegistryValue value;
};

// A scripted failure: the `nth` call (1-based; 0 = every call) of `operation` on a key matching
// `key_pattern` (ignoring case; a trailing '*' matches any rest) fails with `code`. Operations:
// "open", "create", "enum_values", "enum_subkeys", "query", "set", "delete_value", "delete_key",
// "delete_tree", or "*" for all.
struct RegistryFault {
  std::string operation;
  std::string key_pattern;
  uint32_t nth = 0;
  uint32_t code = 5;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Succeeds when the key exists (2 otherwise).
  virtual SysResult<void> open_key(std::string_view path) = 0;
  // Creates the key and its missing parents; an existing key is fine.
  virtual SysResult<void> create_key(std::string_view path) = 0;
  virtual SysResult<std::vector<NamedRegistryValue>> enum_values(std::string_view path) = 0;
  virtual SysResult<std::vector<std::string>> enum_subkeys(std::string_view path) = 0;
  // 2 when the key or the value is missing.
  virtual SysResult<RegistryValue> query_value(std::string_view path, std::string_view name) = 0;
  // The key must exist (2 otherwise); replaces a value of the same name in its place.
  virtual SysResult<void> set_value(std::string_view path, std::string_view name,
                                    const RegistryValue& value) = 0;
  virtual SysResult<void> delete_value(std::string_view path, std::string_view name) = 0;
  // Deletes a key without subkeys; 5 while it has subkeys, 2 when missing.
  virtual SysResult<void> delete_empty_key(std::string_view path) = 0;
  // Deletes the key and its whole subtree; 2 when missing.
  virtual SysResult<void> delete_tree(std::string_view path) = 0;
  // The whole store as canonical text (equal stores give equal text).
  virtual std::string dump() = 0;
  virtual void add_fault(RegistryFault fault) = 0;
};

// A store kept in memory: the scriptable fake for tests.
std::unique_ptr<Registry> make_memory_registry();

// A store kept in one JSON file; each call takes an flock on "{path}.lock" and a change is
// written to a temporary file renamed into place, so several processes share it safely.
std::unique_ptr<Registry> make_file_registry(std::string path);

// "$NOLVO_REGISTRY_FILE", else "$XDG_CONFIG_HOME/nolvo-file-manager/registry-hkcu.json";
// nothing without a config folder.
std::optional<std::string> default_registry_file();

// The process's registry: the file store at default_registry_file(), with the faults listed in
// the file named by $NOLVO_REGISTRY_FAULTS (lines "operation pattern nth code"). Nothing when no
// location can be resolved.
std::shared_ptr<Registry> user_registry();

// Parses a stored registry file into canonical dump text (for readers of outside bytes and the
// fuzzer); an error text when the bytes are not a registry file.
Result<std::string> canonical_registry_text(std::string_view bytes);

}  // namespace nolvo::platform
