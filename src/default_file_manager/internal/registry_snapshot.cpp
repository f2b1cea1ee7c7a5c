/*
 * Turns registry snapshots into JSON text and back, checks them, and finds, loads and removes the
 * files that hold them. On the way out, nested keys are rebuilt as a JSON tree and dumped as text.
 * On the way in, a file passes a size check, a UTF-8 check, a strict parse and a validity check,
 * and the first failure ends the read with an error naming the file. Loading tries the current
 * location first and then the legacy one. Nothing is cached between calls: paths are worked out
 * again from the environment or the caller's resolver.
 */
#include "src/default_file_manager/internal/registry_snapshot.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace nolvo::default_file_manager {
namespace {

// The position in this table is the registry type number, so the order must not change: REG_DWORD
// is at index 4 and REG_QWORD at index 11. Both lookup functions below depend on it.
constexpr std::array<std::string_view, 12> kTypeNames = {
    "REG_NONE",          "REG_SZ",       "REG_EXPAND_SZ",     "REG_BINARY",
    "REG_DWORD",         "REG_DWORD_BIG_ENDIAN", "REG_LINK",  "REG_MULTI_SZ",
    "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST",
    "REG_QWORD",
};

// A snapshot holds three small trees; anything this large is not one.


OrderedJson key_json(const RegistryKeySnapshot& key) {
  // Members are added in the order in which they are to appear in the stored text, which the
  // golden file test compares byte for byte.
  OrderedJson values = OrderedJson::array();
  for (const RegistryValueSnapshot& v : key.values) {
    OrderedJson bytes = OrderedJson::array();
    // Going through unsigned char keeps each number within 0 to 255. With a signed char, byte 0xFF
    // would be written as -1, which read_value rejects.
    for (unsigned char c : v.bytes) bytes.push_back(int(c));
    values.push_back(OrderedJson{{"name", v.name}, {"value_type", v.value_type}, {"bytes", std::move(bytes)}});
  }
  OrderedJson subkeys = OrderedJson::array();
  // Recurses once per nesting level, so a key's whole subtree ends up inside its own object.
  for (const RegistryKeySnapshot& s : key.subkeys) subkeys.push_back(key_json(s));
  return OrderedJson{{"path", key.path}, {"existed", key.existed}, {"values", std::move(values)},
                     {"subkeys", std::move(subkeys)}};
}

OrderedJson keys_json(const std::vector<RegistryKeySnapshot>& keys) {
  OrderedJson out = OrderedJson::array();
  for (const RegistryKeySnapshot& k : keys) out.push_back(key_json(k));
  return out;
}

// Reads members of one object parsed with every repeated key kept.
class Members {
 public:
  // Keeps only a reference, so the JSON object must outlive this reader and the pointers that get
  // returns.
  explicit Members(const OrderedJson& object) : object_(object) {}

  Result<const OrderedJson*> get(std::string_view name) const {
    const OrderedJson* found = nullptr;
    // The scan goes on after a match, because a second member of the same name must be reported
    // rather than ignored. Only names that are asked for are checked, so unknown members pass
    // unnoticed, even repeated ones.
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      if (it.key() != name) continue;
      if (found) return fail(fmt::format("duplicate field `{}`", name), ErrorKind::kInvalidInput);
      found = &it.value();
    }
    if (!found) return fail(fmt::format("missing field `{}`", name), ErrorKind::kInvalidInput);
    return found;
  }

 private:
  const OrderedJson& object_;
};

std::unexpected<Error> invalid_type(std::string_view what) {
  return fail(fmt::format("invalid type: expected {}", what), ErrorKind::kInvalidInput);
}

// Declares two variables in the calling scope, the lookup result and a reference to the member,
// and returns from the calling function on a lookup error. That function must therefore return a
// Result, and the macro cannot be the unbraced body of an if.
#define TRY_MEMBER(var, members, name)      \
  auto var##_r = (members).get(name);       \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  const OrderedJson& var = **var##_r

Result<std::string> read_string(const OrderedJson& j) {
  // The type is tested first because get<std::string>() throws on any other JSON type, while
  // callers expect an error value.
  if (!j.is_string()) return invalid_type("a string");
  return j.get<std::string>();
}

Result<RegistryValueSnapshot> read_value(const OrderedJson& j) {
  if (!j.is_object()) return invalid_type("struct RegistryValueSnapshot");
  Members m(j);
  // All three members are looked up before any type is checked, so a missing or repeated member is
  // reported ahead of a wrongly typed one.
  TRY_MEMBER(name, m, "name");
  TRY_MEMBER(type, m, "value_type");
  TRY_MEMBER(bytes, m, "bytes");
  RegistryValueSnapshot out;
  auto n = read_string(name);
  if (!n) return std::unexpected(n.error());
  auto t = read_string(type);
  if (!t) return std::unexpected(t.error());
  if (!bytes.is_array()) return invalid_type("a sequence");
  out.name = std::move(*n);
  out.value_type = std::move(*t);
  out.bytes.reserve(bytes.size());
  for (const OrderedJson& b : bytes) {
    // The parser stores non-negative whole numbers as unsigned, so this accepts 0 to 255 and
    // rejects 256, -1 and 1.0. The range test must come before the narrowing to char below, which
    // would otherwise turn 256 into 0.
    if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return invalid_type("u8");
    out.bytes.push_back(char(b.get<uint64_t>()));
  }
  return out;
}

// Declared ahead because read_key and read_keys call each other: a key holds a list of keys.
Result<std::vector<RegistryKeySnapshot>> read_keys(const OrderedJson& j);

Result<RegistryKeySnapshot> read_key(const OrderedJson& j) {
  if (!j.is_object()) return invalid_type("struct RegistryKeySnapshot");
  Members m(j);
  TRY_MEMBER(path, m, "path");
  TRY_MEMBER(existed, m, "existed");
  TRY_MEMBER(values, m, "values");
  TRY_MEMBER(subkeys, m, "subkeys");
  RegistryKeySnapshot out;
  auto p = read_string(path);
  if (!p) return std::unexpected(p.error());
  out.path = std::move(*p);
  if (!existed.is_boolean()) return invalid_type("a boolean");
  out.existed = existed.get<bool>();
  // An explicit array check is needed because iterating a JSON object would visit its member
  // values as if they were list elements.
  if (!values.is_array()) return invalid_type("a sequence");
  for (const OrderedJson& v : values) {
    auto value = read_value(v);
    if (!value) return std::unexpected(value.error());
    out.values.push_back(std::move(*value));
  }
  // Descends into the subkeys. An error at any depth is handed up unchanged, so one bad value
  // discards the whole tree and no partial key is returned.
  auto subs = read_keys(subkeys);
  if (!subs) return std::unexpected(subs.error());
  out.subkeys = std::move(*subs);
  return out;
}

Result<std::vector<RegistryKeySnapshot>> read_keys(const OrderedJson& j) {
  if (!j.is_array()) return invalid_type("a sequence");
  std::vector<RegistryKeySnapshot> out;
  out.reserve(j.size());
  for (const OrderedJson& k : j) {
    auto key = read_key(k);
    if (!key) return std::unexpected(key.error());
    out.push_back(std::move(*key));
  }
  return out;
}

// Only builds the path and does not look at the disk. A resolver failure is wrapped so that the
// message says which folder could not be found.
Result<std::string> legacy_snapshot_path(const AppDataDirResolver& app_data_dir) {
  Result<std::string> dir = app_data_dir();
  if (!dir) return fail(fmt::format("Failed to resolve app data directory: {}", dir.error().message));
  return *dir + "/" + std::string(kLegacySnapshotFileName);
}

// Makes a path fit for an error message even when its bytes are not valid UTF-8. File calls use
// the original path, not this text.
std::string shown(std::string_view path) { return unicode::lossy_utf8(path); }

}  // namespace

std::optional<uint32_t> registry_type_number(std::string_view type_name) {
  for (size_t i = 0; i < kTypeNames.size(); ++i) {
    // The match is exact and case-sensitive: "REG_SZ" gives 1, while "reg_sz" gives nothing.
    if (kTypeNames[i] == type_name) return uint32_t(i);
  }
  return std::nullopt;
}

std::optional<std::string_view> registry_type_name(uint32_t type_number) {
  // Valid numbers are 0 to 11, so 12 already gives nothing. The returned view points at constant
  // data and stays valid for the life of the program.
  if (type_number >= kTypeNames.size()) return std::nullopt;
  return kTypeNames[type_number];
}

uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // The clamp must precede the unsigned conversion, which would turn -1 into a huge time.
  return seconds < 0 ? 0 : uint64_t(seconds);
}

std::vector<RegistryKeySnapshot> empty_registry_roots() {
  std::vector<RegistryKeySnapshot> out;
  // A key marked as not existing must have no values or subkeys, so these entries pass
  // validate_registry_roots as they are.
  for (std::string_view root : kRegistryRoots) out.push_back({std::string(root), false, {}, {}});
  return out;
}

DefaultFileManagerRegistrySnapshot new_registry_snapshot(std::string executable_path,
                                                         std::vector<RegistryKeySnapshot> owned_keys) {
  // The fields are filled by position, so this line depends on the order of declaration in the
  // struct. The owned keys are not validated here.
  return {1, unix_seconds_now(), std::move(executable_path), empty_registry_roots(), std::move(owned_keys)};
}

bool key_tree_within_root(const RegistryKeySnapshot& key, std::string_view root) {
  std::string_view path = key.path;
  // A plain prefix test would accept a sibling: for a root ending in "\open", a path ending in
  // "\openx" has the right prefix, but 'x' stands where the backslash must be. The size test comes
  // first so that the index is in range. The comparison is by bytes, so differing letter case
  // fails.
  bool within = path == root || (path.size() > root.size() && path.starts_with(root) &&
                                 path[root.size()] == '\\');
  if (!within) return false;
  // A key that did not exist cannot have had contents, so a value or subkey under it makes the
  // tree invalid.
  if (!key.existed) return key.values.empty() && key.subkeys.empty();
  for (const RegistryKeySnapshot& sub : key.subkeys) {
    // Descendants are compared with the same root, not with the path of their direct parent.
    if (!key_tree_within_root(sub, root)) return false;
  }
  return true;
}

bool validate_registry_roots(const std::vector<RegistryKeySnapshot>& keys) {
  // Must come first, since the loop uses the same index for both lists.
  if (keys.size() != kRegistryRoots.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    // The exact comparison is needed as well, because key_tree_within_root alone would accept a
    // path below the root, such as its "command" subkey, in the root's place.
    if (keys[i].path != kRegistryRoots[i] || !key_tree_within_root(keys[i], kRegistryRoots[i])) return false;
  }
  return true;
}

bool validate_registry_snapshot(const DefaultFileManagerRegistrySnapshot& snapshot) {
  // The parser accepts any 32-bit version, so a file with version 2 parses and is turned down here
  // instead.
  return snapshot.version == 1 && validate_registry_roots(snapshot.original_keys) &&
         validate_registry_roots(snapshot.owned_keys);
}

Result<std::string> serialize_registry_snapshot(const DefaultFileManagerRegistrySnapshot& snapshot) {
  OrderedJson doc{{"version", snapshot.version},
                  {"created_at_unix_seconds", snapshot.created_at_unix_seconds},
                  {"executable_path", snapshot.executable_path},
                  {"original_keys", keys_json(snapshot.original_keys)},
                  {"owned_keys", keys_json(snapshot.owned_keys)}};
  try {
    // dump throws when a string is not valid UTF-8. The exception is caught here so that callers
    // only deal with a Result.
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

Result<DefaultFileManagerRegistrySnapshot> parse_registry_snapshot(std::string_view text) {
  std::string error;
  // Repeated keys have to survive parsing, or Members could not detect them and one of the two
  // values would silently win.
  std::optional<OrderedJson> doc = parse_ordered_json(text, &error, DuplicateKeys::Keep);
  if (!doc) return fail(error, ErrorKind::kInvalidInput);
  if (!doc->is_object()) return invalid_type("struct DefaultFileManagerRegistrySnapshot");
  // The member references below point into doc, which lives until the function returns.
  Members m(*doc);
  TRY_MEMBER(version, m, "version");
  TRY_MEMBER(created, m, "created_at_unix_seconds");
  TRY_MEMBER(path, m, "executable_path");
  TRY_MEMBER(original, m, "original_keys");
  TRY_MEMBER(owned, m, "owned_keys");
#undef TRY_MEMBER
  DefaultFileManagerRegistrySnapshot out;
  // Checked before narrowing: 4294967297 would otherwise become 1 and pass as a supported version.
  if (!version.is_number_unsigned() || version.get<uint64_t>() > UINT32_MAX) return invalid_type("u32");
  out.version = uint32_t(version.get<uint64_t>());
  if (!created.is_number_unsigned()) return invalid_type("u64");
  out.created_at_unix_seconds = created.get<uint64_t>();
  auto p = read_string(path);
  if (!p) return std::unexpected(p.error());
  out.executable_path = std::move(*p);
  auto o = read_keys(original);
  if (!o) return std::unexpected(o.error());
  out.original_keys = std::move(*o);
  auto w = read_keys(owned);
  if (!w) return std::unexpected(w.error());
  out.owned_keys = std::move(*w);
  return out;
}

std::optional<std::string> launcher_folder() {
  std::optional<std::string> local = platform::get_env("LOCALAPPDATA");
  if (!local) return std::nullopt;
  return *local + "/" + std::string(kLauncherFolderName);
}

std::optional<std::string> registry_snapshot_path() {
  std::optional<std::string> folder = launcher_folder();
  if (!folder) return std::nullopt;
  return *folder + "/" + std::string(kSnapshotFileName);
}

Result<std::optional<DefaultFileManagerRegistrySnapshot>> read_registry_snapshot_file(std::string_view path) {
  platform::FileSystem& fs = platform::fs();
  // Any failure to get the metadata counts as no snapshot, not just a missing file. Once this
  // succeeds, later problems are errors.
  if (!fs.metadata(path, platform::Follow::kYes)) return std::nullopt;
  // Asking for one byte beyond the limit shows whether the file is too large without reading all
  // of it: 67108864 bytes are accepted, 67108865 are not.
  platform::SysResult<std::string> bytes = fs.read_file_prefix(path, kMaxSnapshotBytes + 1);
  if (!bytes) {
    return fail(platform::to_error(bytes.error(), fmt::format("Failed to read registry snapshot \"{}\"", shown(path))));
  }
  if (bytes->size() > kMaxSnapshotBytes) {
    return fail(fmt::format("Failed to read registry snapshot \"{}\": file is larger than {} bytes", shown(path),
                            kMaxSnapshotBytes));
  }
  if (!unicode::is_valid_utf8(*bytes)) {
    return fail(fmt::format("Failed to read registry snapshot \"{}\": stream did not contain valid UTF-8",
                            shown(path)));
  }
  Result<DefaultFileManagerRegistrySnapshot> parsed = parse_registry_snapshot(*bytes);
  if (!parsed) {
    return fail(fmt::format("Failed to parse registry snapshot \"{}\": {}", shown(path), parsed.error().message));
  }
  // Parsing checks only the shape of the data, so this step is what guarantees callers a supported
  // version and the expected roots.
  if (!validate_registry_snapshot(*parsed)) {
    return fail(fmt::format("Registry snapshot \"{}\" is invalid", shown(path)));
  }
  return std::move(*parsed);
}

Result<std::optional<DefaultFileManagerRegistrySnapshot>> load_registry_snapshot(
    const AppDataDirResolver& app_data_dir) {
  std::optional<std::string> current = registry_snapshot_path();
  if (!current) return fail(std::string(kNoLocalAppData));
  auto read = read_registry_snapshot_file(*current);
  // A valid current snapshot ends the search here, so in that case a failing resolver does no
  // harm.
  if (read && *read) return read;
  Result<std::string> legacy = legacy_snapshot_path(app_data_dir);
  if (!legacy) return std::unexpected(legacy.error());
  auto from_legacy = read_registry_snapshot_file(*legacy);
  // The legacy outcome is returned if the current file was merely absent, if the legacy read
  // failed, or if it found a snapshot. When both reads fail, the caller therefore sees the legacy
  // error.
  if (read || !from_legacy || *from_legacy) return from_legacy;
  return read;  // the legacy file is missing: the current file's error
}

Result<void> remove_file_if_exists(std::string_view path) {
  platform::SysResult<void> removed = platform::fs().remove_file(path);
  // Absence counts as success, so removal can be repeated.
  if (!removed && !platform::is_not_found(removed.error())) {
    return fail(platform::to_error(removed.error(), fmt::format("Failed to remove \"{}\"", shown(path))));
  }
  return {};
}

Result<void> remove_legacy_registry_backup(const AppDataDirResolver& app_data_dir) {
  Result<std::string> legacy = legacy_snapshot_path(app_data_dir);
  if (!legacy) return std::unexpected(legacy.error());
  return remove_file_if_exists(*legacy);
}

Result<void> remove_registry_snapshot_files(const AppDataDirResolver& app_data_dir) {
  std::optional<std::string> current = registry_snapshot_path();
  if (!current) return fail(std::string(kNoLocalAppData));
  // A failure here returns at once and leaves the legacy file in place. An unset LOCALAPPDATA
  // likewise stops the call before either file is touched.
  if (auto removed = remove_file_if_exists(*current); !removed) return removed;
  return remove_legacy_registry_backup(app_data_dir);
}

}  // namespace nolvo::default_file_manager
