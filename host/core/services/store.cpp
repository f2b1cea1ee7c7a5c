// store: JSON key-value files under the app's data folder, shared by every window.

#include <array>
#include <map>
#include <mutex>
#include <string>

#include "host/core/paths.hpp"
#include "host/core/services/internal/resources.hpp"
#include "host/core/services/internal/store_file.hpp"
#include "host/core/services/internal/tables.hpp"
#include "src/file_operations/atomic_write.hpp"

namespace nolvo::host::services {
namespace store_service {

// One loaded file with its entries in memory. With auto_save a change reaches the file before it
// shows in data; without it changes stay in memory until save runs.
struct Store final : Resource {
  std::string file;
  OrderedJson data = OrderedJson::object();
  // Used twice: reload hands them to the reader for a file that does not exist, and the reset
  // command puts them in place of the entries.
  OrderedJson defaults = OrderedJson::object();
  bool auto_save = true;

  // Writes the entries whatever auto_save says, so it also works as an extra flush for a store
  // that saves itself.
  Result<void> save() const { return write(data); }

  // The file's entries (the defaults when there is no file); on failure the entries stay.
  Result<void> reload(DamagedStoreFile damaged) {
    auto read = read_store_file(file, defaults, damaged);
    if (!read) return forward_error(read);
    data = std::move(*read);
    return {};
  }

  // Makes `next` the entries. A store that saves itself writes them first and keeps the old ones
  // when that fails, so what it answers is what its file holds.
  Result<void> replace(OrderedJson next) {
    if (auto_save) {
      if (auto written = write(next); !written) return written;
    }
    data = std::move(next);
    return {};
  }

  // Changes the entries in place, or through a copy when the change must reach the file first.
  template <class Change>
  Result<void> update(Change&& change) {
    if (!auto_save) {
      change(data);
      return {};
    }
    // With data {"a":1} and a change that sets b to 2, next becomes {"a":1,"b":2} and is written
    // first. If that write fails, data is still {"a":1}. The price is one full copy of the entries
    // per change.
    OrderedJson next = data;
    change(next);
    return replace(std::move(next));
  }

 private:
  // The whole object is written each time, indented by two spaces; a change to one key rewrites
  // the file.
  Result<void> write(const OrderedJson& entries) const {
    return file_operations::write_file_atomically(file, entries.dump(2));
  }
};

// The loaded stores by file, so every window that loads a file shares one store.
struct StoreRegistry {
  // load holds this from the lookup to the registration, so two windows that load the same file at
  // once cannot each make a store.
  std::mutex mutex;
  // The values are rids. An entry can outlive its store; loaded drops it when it next meets it.
  std::map<std::string, uint32_t, std::less<>> by_file;
};

// The store file for `path`, a relative path inside the app's data folder.
Result<std::string> store_file(const Call& call, std::string_view path) {
  auto refuse = [&] { return fail("store path " + std::string(path) + " is outside the app's data folder"); };
  // A leading slash would make the path absolute, and a NUL would cut it short in any C file call.
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return refuse();
  size_t start = 0;
  // Walks the parts between slashes of either kind, so "a\..\b" is refused just as "a/../b" is.
  // start may equal the size: "a/" gives the parts "a" and "", then start becomes 3 and the loop
  // ends.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // Only a whole part counts, so a name such as "a..b" passes.
    if (part == "..") return refuse();
    start = end + 1;
  }
  auto root = resolve_app_dir(call.app.context().config, AppDirKind::kData);
  if (!root) return forward_error(root);
  return *root + "/" + std::string(path);
}

// The rid of the store loaded from `file`, 0 when none is.
uint32_t loaded(const Call& call, StoreRegistry& registry, const std::string& file) {
  // The caller must hold the registry's mutex, because a stale entry is erased below.
  auto it = registry.by_file.find(file);
  if (it == registry.by_file.end()) return 0;
  // The cast gives null both when the table has nothing under the rid and when it holds another
  // type of resource.
  if (!std::dynamic_pointer_cast<Store>(resource_table(call.app).get(it->second))) {
    registry.by_file.erase(it);  // closed
    return 0;
  }
  return it->second;
}

// Answers the rid of the store for a path and creates the store on first use. When the file is
// already loaded, this call's autoSave and defaults are checked but not applied: the settings of
// the call that created the store stand.
IpcReply load(const Call& call) {
  Args args(call);
  auto path = args.text("path");
  auto file = store_file(call, path);
  if (!file) return forward_error(file);
  auto auto_save = args.flag("autoSave", true);
  const OrderedJson* defaults = args.find("defaults");
  if (defaults && !defaults->is_object()) return args.error("defaults", "invalid type: expected an object");
  auto registry = shared_state<StoreRegistry>(call.app);
  std::lock_guard lock(registry->mutex);
  if (uint32_t rid = loaded(call, *registry, *file)) return OrderedJson(rid);
  auto store = std::make_shared<Store>();
  store->file = *file;
  store->auto_save = auto_save;
  if (defaults) store->defaults = *defaults;
  // Read before the store is registered, so a failed load leaves neither a resource nor a registry
  // entry behind. The reload command passes kFail here instead of kSetAside.
  if (auto done = store->reload(DamagedStoreFile::kSetAside); !done) return forward_error(done);
  uint32_t rid = resource_table(call.app).add(store);
  registry->by_file.emplace(*file, rid);
  return OrderedJson(rid);
}

// Looks a store up without loading it: null when none is open for the path, though a refused path
// is still an error.
IpcReply get_store(const Call& call) {
  auto path = Args(call).text("path");
  auto file = store_file(call, path);
  if (!file) return forward_error(file);
  auto registry = shared_state<StoreRegistry>(call.app);
  std::lock_guard lock(registry->mutex);
  uint32_t rid = loaded(call, *registry, *file);
  return rid ? OrderedJson(rid) : OrderedJson(nullptr);
}

Result<std::shared_ptr<Store>> store_of(const Call& call) {
  auto rid = Args(call).whole("rid");
  return lookup<Store>(call.app, rid);
}

IpcReply set(const Call& call) {
  Args args(call);
  auto store = must(store_of(call));
  auto key = args.text("key");
  const OrderedJson& value = args.any("value");
  // The lambda runs before update returns, so holding key and value by reference is enough.
  return answer(store->update([&](OrderedJson& data) { data[key] = value; }));
}

IpcReply get(const Call& call) {
  auto store = must(store_of(call));
  auto key = Args(call).text("key");
  const OrderedJson* value = find_last(store->data, key);
  // A missing key answers null, and so does a key whose stored value is null; the has command
  // tells them apart.
  return value ? *value : OrderedJson(nullptr);
}

IpcReply has(const Call& call) {
  auto store = must(store_of(call));
  auto key = Args(call).text("key");
  return OrderedJson(store->data.contains(key));
}

IpcReply remove(const Call& call) {
  auto store = must(store_of(call));
  auto key = Args(call).text("key");
  // Leaving early for an unknown key also spares a write of the unchanged file.
  if (!store->data.contains(key)) return OrderedJson(false);
  if (auto done = store->update([&](OrderedJson& data) { data.erase(key); }); !done) return forward_error(done);
  return OrderedJson(true);
}

IpcReply clear(const Call& call) {
  auto store = must(store_of(call));
  return answer(store->replace(OrderedJson::object()));
}

IpcReply reset(const Call& call) {
  auto store = must(store_of(call));
  // Passes a copy, so the defaults remain for the next reset. For a store loaded without defaults
  // this does the same as clear.
  return answer(store->replace(store->defaults));
}

IpcReply keys(const Call& call) {
  auto store = must(store_of(call));
  OrderedJson out = OrderedJson::array();
  for (const auto& [k, v] : store->data.items()) out.push_back(k);
  return out;
}

IpcReply values(const Call& call) {
  auto store = must(store_of(call));
  OrderedJson out = OrderedJson::array();
  for (const auto& [k, v] : store->data.items()) out.push_back(v);
  return out;
}

IpcReply entries(const Call& call) {
  auto store = must(store_of(call));
  OrderedJson out = OrderedJson::array();
  for (const auto& [k, v] : store->data.items()) out.push_back(OrderedJson::array({k, v}));
  return out;
}

IpcReply length(const Call& call) {
  auto store = must(store_of(call));
  return OrderedJson(store->data.size());
}

// Changes that were not saved are lost when the read succeeds, since the file's entries take the
// place of those in memory.
IpcReply reload(const Call& call) {
  auto store = must(store_of(call));
  return answer(store->reload(DamagedStoreFile::kFail));
}

IpcReply save(const Call& call) {
  auto store = must(store_of(call));
  return answer(store->save());
}

// The "delete" command is called remove in the code because delete is a C++ keyword.
constexpr std::array kCommands{
    Command{"clear", clear},   Command{"delete", remove}, Command{"entries", entries},
    Command{"get", get},       Command{"get_store", get_store}, Command{"has", has},
    Command{"keys", keys},     Command{"length", length}, Command{"load", load},
    Command{"reload", reload}, Command{"reset", reset},   Command{"save", save},
    Command{"set", set},       Command{"values", values},
};

}  // namespace store_service

std::span<const Command> store_commands() { return store_service::kCommands; }

}  // namespace nolvo::host::services
