/*
 * Decodes the embedded JSON of storage names into a config and reports a missing, repeated or
 * mistyped field as an error. The parse callback notes repeated keys, which the parsed value no
 * longer shows. decode_record then fills the config field by field and is entered again for the
 * nested records. The loader does all this once per process and hands out the same object each
 * time.
 */
#include "src/user_storage_files.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "src/ipc/decode.hpp"
#include "src/user_storage_files_json.hpp"

namespace nolvo::user_storage_files {
namespace {

// Counts runs of the loader's initialiser, not direct calls of the decode function.
std::atomic<int> decodes{0};

// Keys that occur twice in one object, as (path of the object, key); the path joins the keys
// leading to the object with '/'.
using Duplicates = std::set<std::pair<std::string, std::string>>;

// Exactly one of `text` and `record` is set; `record` is called whenever `text` is null.
struct Field {
  std::string_view key;
  std::string* text;  // a name field
  std::function<Result<void>(const OrderedJson&, const std::string& path)> record;  // or a nested record
};

// Takes a record as an object, by key, or as an array, by position in `fields`. Unknown keys of an
// object are ignored. The first error ends the walk, with the earlier fields already written.
Result<void> decode_record(const OrderedJson& value, std::string_view name, std::vector<Field>& fields,
                           const std::string& path, const Duplicates& duplicates) {
  auto set_field = [&](Field& f, const OrderedJson& v) -> Result<void> {
    if (f.text) {
      if (!v.is_string()) return fail(ipc::invalid_type(v, "a string"));
      *f.text = v.get<std::string>();
      return {};
    }
    // Must join paths the same way as the parse callback, or the lookup in `duplicates` would
    // miss.
    return f.record(v, path.empty() ? std::string(f.key) : path + "/" + std::string(f.key));
  };
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(name) +
                  " with " + std::to_string(fields.size()) + " elements");
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (auto r = set_field(fields[i], value[i]); !r) return r;
    }
    return {};
  }
  if (!value.is_object()) return fail(ipc::invalid_type(value, "struct " + std::string(name)));
  for (Field& f : fields) {
    // Comes before the lookup because the parsed object still holds one value for the key and
    // would look complete.
    if (duplicates.contains({path, std::string(f.key)})) return fail("duplicate field `" + std::string(f.key) + "`");
    auto it = value.find(f.key);
    if (it == value.end()) return fail("missing field `" + std::string(f.key) + "`");
    if (auto r = set_field(f, *it); !r) return r;
  }
  return {};
}

}  // namespace

// The size is passed along, so the text needs no terminating zero.
std::string_view embedded_text() { return std::string_view(kUserStorageFilesJson, kUserStorageFilesJson_size); }

Result<UserStorageFilesConfig> decode_user_storage_files_config(std::string_view text) {
  // The reader keeps one value per key; the callback notes keys seen twice in one object.
  Duplicates duplicates;
  std::vector<std::pair<std::string, std::set<std::string>>> open;  // path, keys seen
  std::string last_key;
  auto callback = [&](int, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    using E = OrderedJson::parse_event_t;
    if (event == E::object_start) {
      // The outermost object has the empty path, the one under "fileNames" has "fileNames", and
      // one under key k inside that would have "fileNames/k".
      std::string path = open.empty() ? "" : (open.back().first.empty() ? last_key : open.back().first + "/" + last_key);
      open.emplace_back(std::move(path), std::set<std::string>{});
    } else if (event == E::object_end) {
      open.pop_back();
    } else if (event == E::key) {
      last_key = parsed.get<std::string>();
      // Each open object has its own set: "workspaces" may stand in both fileNames and
      // legacyFileNames, but twice in one of them is noted.
      if (!open.back().second.insert(last_key).second) duplicates.insert({open.back().first, last_key});
    }
    // Returning false would drop the value from the result.
    return true;
  };
  OrderedJson value;
  try {
    value = OrderedJson::parse(text, callback);
  } catch (const OrderedJson::exception& e) {
    return fail(e.what());
  }
  UserStorageFilesConfig config;
  auto names = [&](const OrderedJson& v, const std::string& path) {
    std::vector<Field> f{{"userSettings", &config.fileNames.userSettings, {}},
                         {"workspaces", &config.fileNames.workspaces, {}},
                         {"userStats", &config.fileNames.userStats, {}},
                         {"extensions", &config.fileNames.extensions, {}}};
    return decode_record(v, "StorageFileNames", f, path, duplicates);
  };
  auto legacy = [&](const OrderedJson& v, const std::string& path) {
    std::vector<Field> f{{"workspaces", &config.legacyFileNames.workspaces, {}},
                         {"extensions", &config.legacyFileNames.extensions, {}}};
    return decode_record(v, "LegacyStorageFileNames", f, path, duplicates);
  };
  // The order matters: it gives the positions for the array form and decides which error is
  // reported first.
  std::vector<Field> top{{"userDataDirName", &config.userDataDirName, {}},
                         {"fileNames", nullptr, names},
                         {"legacyFileNames", nullptr, legacy}};
  if (auto r = decode_record(value, "UserStorageFilesConfig", top, "", duplicates); !r) {
    return forward_error(r);
  }
  return config;
}

const UserStorageFilesConfig& load_user_storage_files_config() {
  // A static local is initialised once, and other threads that arrive meanwhile wait for it.
  static const UserStorageFilesConfig config = [] {
    decodes.fetch_add(1);
    auto decoded = decode_user_storage_files_config(embedded_text());
    if (!decoded) {
      std::fprintf(stderr, "parse src-shared/user-storage-files.json: %s\n", decoded.error().message.c_str());
      // The loader either returns a decoded config or ends the process, so callers have no error
      // to handle.
      std::abort();
    }
    return std::move(*decoded);
  }();
  return config;
}

int decode_count() { return decodes.load(); }

}  // namespace nolvo::user_storage_files
