/*
 * Keeps a registry-like tree of keys and typed values, either in memory or in a JSON file.
 * TreeRegistry holds the operations: each one first passes the armed faults, then hands a callback
 * to with_tree, which the two stores implement. The memory store runs the callback on its own tree
 * under a mutex. The file store takes a lock file, parses the store, runs the callback and, if the
 * tree changed, writes it back through a temporary file and a rename. The same parser and printer
 * also serve canonical_registry_text.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace nolvo::platform {
namespace {

// One node of the tree, owning its subkeys. They are held by pointer, so a Key* stays valid while
// its siblings' vector grows. Names are unique among siblings under same_name, and the root's name
// stays empty.
struct Key {
  std::string name;
  std::vector<NamedRegistryValue> values;
  std::vector<std::unique_ptr<Key>> subkeys;
};

// Ignores case for ASCII letters only: "Run" equals "RUN", while the bytes of other characters
// must match exactly. Lookups and duplicate checks both rely on it.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A '*' counts only as the last character, where it makes the rest a prefix: "Soft*" matches
// "software\x", and "*" alone matches every path, the empty one included.
bool pattern_matches(std::string_view pattern, std::string_view path) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return path.size() >= pattern.size() && same_name(path.substr(0, pattern.size()), pattern);
  }
  return same_name(pattern, path);
}

// The components of a key path; nothing when one is empty or the path is not UTF-8 (the empty
// path is the root itself).
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  // The parts are views into `path`, so they must not outlive the caller's string.
  std::vector<std::string_view> parts;
  if (!unicode::is_valid_utf8(path)) return std::nullopt;
  if (path.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    // "A\B" gives A and B; a leading, trailing or doubled backslash leaves an empty part and
    // rejects the whole path.
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

Key* find_child(Key& key, std::string_view name) {
  for (auto& child : key.subkeys) {
    if (same_name(child->name, name)) return child.get();
  }
  return nullptr;
}

// The pointer leads into key.values, so adding or erasing a value there makes it invalid.
NamedRegistryValue* find_value(Key& key, std::string_view name) {
  for (auto& value : key.values) {
    if (same_name(value.name, name)) return &value;
  }
  return nullptr;
}

constexpr int kFormatVersion = 1;
// ERROR_BADDB: the store file is damaged or too large.
constexpr uint32_t kStoreDamaged = 1009;
constexpr size_t kMaxStoreBytes = 64u << 20;
// Each key level nests two JSON levels in the store file (a value three more); deeper keys
// could not be read back.
constexpr size_t kMaxKeyDepth = (kMaxJsonDepth - 6) / 2;

OrderedJson key_to_json(const Key& key, bool with_name) {
  OrderedJson out = OrderedJson::object();
  // Only the root is written without a name; key_from_json is told the same through its own
  // `with_name`.
  if (with_name) out["name"] = key.name;
  OrderedJson values = OrderedJson::array();
  for (const auto& v : key.values) {
    OrderedJson data = OrderedJson::array();
    // The unsigned type matters: byte 0xFF must be written as 255, since as a plain char it could
    // become -1, which key_from_json refuses.
    for (unsigned char c : v.value.data) data.push_back(int(c));
    values.push_back(OrderedJson{{"name", v.name}, {"type", v.value.type}, {"data", std::move(data)}});
  }
  out["values"] = std::move(values);
  OrderedJson subkeys = OrderedJson::array();
  for (const auto& child : key.subkeys) subkeys.push_back(key_to_json(*child, true));
  out["subkeys"] = std::move(subkeys);
  return out;
}

std::string tree_text(const Key& root) {
  OrderedJson doc{{"format", kFormatVersion}, {"root", key_to_json(root, false)}};
  // With the replace handler, a string that is not valid UTF-8 is written with replacement
  // characters instead of making dump throw.
  return doc.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// Fills `key`, which must start out empty, and calls itself for the subkeys. On failure `key` may
// be half filled, so callers drop it.
Result<void> key_from_json(const OrderedJson& json, Key& key, bool with_name) {
  auto bad = [] { return fail("not a registry file", ErrorKind::kInvalidInput); };
  if (!json.is_object()) return bad();
  if (with_name) {
    auto name = json.find("name");
    if (name == json.end() || !name->is_string()) return bad();
    key.name = name->get<std::string>();
    // A backslash inside a name could never be reached, because split_path would cut the path
    // there.
    if (key.name.empty() || key.name.find('\\') != std::string::npos) return bad();
  }
  auto values = json.find("values");
  auto subkeys = json.find("subkeys");
  if (values == json.end() || !values->is_array() || subkeys == json.end() || !subkeys->is_array()) {
    return bad();
  }
  for (const auto& v : *values) {
    if (!v.is_object()) return bad();
    auto name = v.find("name");
    auto type = v.find("type");
    auto data = v.find("data");
    // The range is tested before the narrowing below, so a type of 4294967296 is refused rather
    // than turned into 0.
    if (name == v.end() || !name->is_string() || type == v.end() || !type->is_number_unsigned() ||
        data == v.end() || !data->is_array() || type->get<uint64_t>() > UINT32_MAX) {
      return bad();
    }
    NamedRegistryValue value{name->get<std::string>(), {uint32_t(type->get<uint64_t>()), {}}};
    // Two names differing only in ASCII case are duplicates too: find_value would only ever reach
    // the first.
    if (find_value(key, value.name)) return bad();
    value.value.data.reserve(data->size());
    for (const auto& byte : *data) {
      if (!byte.is_number_unsigned() || byte.get<uint64_t>() > 255) return bad();
      value.value.data.push_back(char(byte.get<uint64_t>()));
    }
    key.values.push_back(std::move(value));
  }
  for (const auto& s : *subkeys) {
    auto child = std::make_unique<Key>();
    if (auto r = key_from_json(s, *child, true); !r) return r;
    // This check has to follow the recursive call, which is what fills in the child's name.
    if (find_child(key, child->name)) return bad();
    key.subkeys.push_back(std::move(child));
  }
  return {};
}

// All or nothing: a single bad entry anywhere rejects the whole text, so callers never see a
// partial tree.
Result<Key> parse_tree(std::string_view bytes) {
  std::string error;
  std::optional<OrderedJson> doc = parse_ordered_json(bytes, &error);
  if (!doc) return fail("not a registry file: " + error, ErrorKind::kInvalidInput);
  auto format = doc->find("format");
  auto root = doc->find("root");
  // On JSON that is not an object, find returns end(), so the lookups above are harmless before
  // this test.
  if (!doc->is_object() || format == doc->end() || *format != kFormatVersion || root == doc->end()) {
    return fail("not a registry file", ErrorKind::kInvalidInput);
  }
  Key key;
  if (auto r = key_from_json(*root, key, false); !r) return std::unexpected(r.error());
  return key;
}

// The tree operations shared by both stores; the store decides where the tree lives.
class TreeRegistry : public Registry {
 public:
  SysResult<void> open_key(std::string_view path) override {
    return run("open", path, false, [&](Key&) -> SysResult<void> { return {}; });
  }

  // Creates each missing key along the path: with A present, "A\B\C" adds B and C. `changed` is
  // set only when something was added, so creating an existing key, or the root through the empty
  // path, succeeds without a save.
  SysResult<void> create_key(std::string_view path) override {
    return run_root("create", path, [&](Key& root, bool& changed) -> SysResult<void> {
      auto parts = split_path(path);
      if (!parts || parts->size() > kMaxKeyDepth) return sys_fail(win32::kInvalidParameter);
      Key* key = &root;
      for (std::string_view part : *parts) {
        Key* child = find_child(*key, part);
        if (!child) {
          key->subkeys.push_back(std::make_unique<Key>(Key{std::string(part), {}, {}}));
          child = key->subkeys.back().get();
          changed = true;
        }
        key = child;
      }
      return {};
    });
  }

  SysResult<std::vector<NamedRegistryValue>> enum_values(std::string_view path) override {
    std::vector<NamedRegistryValue> out;
    auto r = run("enum_values", path, false, [&](Key& key) -> SysResult<void> {
      // Results are copied out because the tree may be gone once with_tree returns; the file store
      // builds it anew for each call.
      out = key.values;
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  SysResult<std::vector<std::string>> enum_subkeys(std::string_view path) override {
    std::vector<std::string> out;
    auto r = run("enum_subkeys", path, false, [&](Key& key) -> SysResult<void> {
      for (const auto& child : key.subkeys) out.push_back(child->name);
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  SysResult<RegistryValue> query_value(std::string_view path, std::string_view name) override {
    RegistryValue out;
    auto r = run("query", path, false, [&](Key& key) -> SysResult<void> {
      NamedRegistryValue* value = find_value(key, name);
      // The same code as for a missing key, so callers cannot tell the two cases apart.
      if (!value) return sys_fail(win32::kFileNotFound);
      out = value->value;
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  SysResult<void> set_value(std::string_view path, std::string_view name,
                            const RegistryValue& value) override {
    return run("set", path, true, [&](Key& key) -> SysResult<void> {
      // Checked before the tree is touched, as the memory store cannot undo a callback's edits.
      if (!unicode::is_valid_utf8(name)) return sys_fail(win32::kInvalidParameter);
      if (NamedRegistryValue* existing = find_value(key, name)) {
        // The entry keeps its place and its first spelling: setting "PATH" over "Path" replaces
        // only type and data.
        existing->value = value;
      } else {
        key.values.push_back({std::string(name), value});
      }
      return {};
    });
  }

  SysResult<void> delete_value(std::string_view path, std::string_view name) override {
    return run("delete_value", path, true, [&](Key& key) -> SysResult<void> {
      NamedRegistryValue* value = find_value(key, name);
      if (!value) return sys_fail(win32::kFileNotFound);
      // find_value returned a pointer into this vector, so subtracting data() gives the index to
      // erase.
      key.values.erase(key.values.begin() + (value - key.values.data()));
      return {};
    });
  }

  SysResult<void> delete_empty_key(std::string_view path) override {
    return remove_key("delete_key", path, false);
  }

  SysResult<void> delete_tree(std::string_view path) override {
    return remove_key("delete_tree", path, true);
  }

  // Skips check_fault, so armed faults neither fail it nor count it. If the tree cannot be loaded
  // the result is an empty string.
  std::string dump() override {
    std::string out;
    (void)with_tree(false, [&](Key& root, bool&) -> SysResult<void> {
      out = tree_text(root);
      return {};
    });
    return out;
  }

  void add_fault(RegistryFault fault) override {
    MutexLock lock(&mutex_);
    faults_.push_back({std::move(fault), 0});
  }

 protected:
  using TreeFn = std::function<SysResult<void>(Key& root, bool& changed)>;
  // Runs `fn` on the current tree and keeps the tree when `changed` was set.
  virtual SysResult<void> with_tree(bool writes, const TreeFn& fn) = 0;

 private:
  // `calls` counts the matching calls since the fault was added.
  struct ArmedFault {
    RegistryFault fault;
    uint32_t calls;
  };

  // Fails the call when an armed fault is due. With nth = 3 two matching calls pass, the third
  // fails and later ones pass again; nth = 0 fails each one. A fault that fires ends the loop, so
  // faults added after it do not count that call.
  SysResult<void> check_fault(std::string_view operation, std::string_view path) {
    MutexLock lock(&mutex_);
    for (ArmedFault& armed : faults_) {
      const RegistryFault& f = armed.fault;
      if ((f.operation != "*" && f.operation != operation) || !pattern_matches(f.key_pattern, path)) {
        continue;
      }
      ++armed.calls;
      if (f.nth == 0 || armed.calls == f.nth) return sys_fail(f.code);
    }
    return {};
  }

  SysResult<void> run_root(std::string_view operation, std::string_view path, const TreeFn& fn) {
    // Faults come before path checks and store access, so an injected failure leaves the tree
    // untouched.
    if (auto fault = check_fault(operation, path); !fault) return fault;
    return with_tree(true, fn);
  }

  // Runs `fn` on the existing key at `path`; 2 when it is missing.
  SysResult<void> run(std::string_view operation, std::string_view path, bool writes,
                      const std::function<SysResult<void>(Key&)>& fn) {
    return run_root(operation, path, [&](Key& root, bool& changed) -> SysResult<void> {
      auto parts = split_path(path);
      if (!parts) return sys_fail(win32::kInvalidParameter);
      Key* key = &root;
      for (std::string_view part : *parts) {
        key = find_child(*key, part);
        if (!key) return sys_fail(win32::kFileNotFound);
      }
      auto r = fn(*key);
      // A callback that failed must not mark the tree as changed.
      if (r && writes) changed = true;
      return r;
    });
  }

  SysResult<void> remove_key(std::string_view operation, std::string_view path, bool tree) {
    return run_root(operation, path, [&](Key& root, bool& changed) -> SysResult<void> {
      auto parts = split_path(path);
      if (!parts) return sys_fail(win32::kInvalidParameter);
      if (parts->empty()) return sys_fail(win32::kAccessDenied);  // the root itself stays
      Key* parent = &root;
      // Stops one level early, as erasing needs the parent's vector: for "A\B\C" it walks to B and
      // then looks for C there.
      for (size_t i = 0; i + 1 < parts->size(); ++i) {
        parent = find_child(*parent, (*parts)[i]);
        if (!parent) return sys_fail(win32::kFileNotFound);
      }
      for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
        if (!same_name((*it)->name, parts->back())) continue;
        // Only subkeys block the removal; a key that still holds values is deleted along with
        // them.
        if (!tree && !(*it)->subkeys.empty()) return sys_fail(win32::kAccessDenied);
        // Frees the whole subtree and invalidates `it`, hence the return right after.
        parent->subkeys.erase(it);
        changed = true;
        return {};
      }
      return sys_fail(win32::kFileNotFound);
    });
  }

  // Guards only the faults. Each store has a separate mutex for its tree, and this one is released
  // before with_tree runs.
  Mutex mutex_;
  std::vector<ArmedFault> faults_ NOLVO_GUARDED_BY(mutex_);
};

// Edits its one tree in place and ignores `changed`. Nothing is rolled back on failure, so
// callbacks must finish their checks before editing. They run under the mutex and must not call
// back into the same registry.
class MemoryRegistry final : public TreeRegistry {
 protected:
  SysResult<void> with_tree(bool, const TreeFn& fn) override {
    MutexLock lock(&mutex_);
    bool changed = false;
    return fn(root_, changed);
  }

 private:
  Mutex mutex_;
  Key root_ NOLVO_GUARDED_BY(mutex_);
};

// Holds no tree between calls: each one reloads the file, so changes made by other processes are
// seen.
class FileRegistry final : public TreeRegistry {
 public:
  explicit FileRegistry(std::string path) : path_(std::move(path)) {}

 protected:
  SysResult<void> with_tree(bool writes, const TreeFn& fn) override {
    MutexLock lock(&mutex_);
    std::optional<std::string_view> parent = parent_of(path_);
    // The lock file lives in this folder, so the folder must exist before the open below. A bare
    // file name or a file directly under / needs none made.
    if (writes && parent && !parent->empty()) {
      if (auto made = create_dir_all(real_fs(), *parent); !made) return made;
    }
    // The lock is a file of its own because save replaces the store by rename: a lock on the old
    // store file would mean nothing to a process opening the new one.
    std::string lock_path = path_ + ".lock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
      if (!writes && errno == ENOENT) return fn_on_empty(fn);
      return std::unexpected(from_errno(errno, FsOp::kOpen, lock_path));
    }
    // Lives until with_tree returns, so the lock covers load, callback and save on every path out.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }  // closing releases the lock
    } closer{lock_fd};
    while (::flock(lock_fd, writes ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) return std::unexpected(from_errno(errno, FsOp::kLock, lock_path));
    }
    Key root;
    // One byte over the limit is enough to tell a store of exactly 64 MiB, which is accepted, from
    // a larger one.
    SysResult<std::string> bytes = real_fs().read_file_prefix(path_, kMaxStoreBytes + 1);
    if (bytes) {
      if (bytes->size() > kMaxStoreBytes) return sys_fail(kStoreDamaged);
      Result<Key> parsed = parse_tree(*bytes);
      if (!parsed) return sys_fail(kStoreDamaged);
      root = std::move(*parsed);
    } else if (!is_not_found(bytes.error())) {
      // Only a missing file counts as an empty tree. Going on after another error could let save
      // replace a store that exists but was not read.
      return std::unexpected(bytes.error());
    }
    bool changed = false;
    // On failure the local tree is dropped, so partial edits never reach the file.
    if (auto r = fn(root, changed); !r) return r;
    if (!changed) return {};
    return save(tree_text(root));
  }

 private:
  static std::optional<std::string_view> parent_of(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return path.substr(0, slash);
  }

  // Nothing is kept: the tree and `changed` end with this call.
  static SysResult<void> fn_on_empty(const TreeFn& fn) {
    Key root;
    bool changed = false;
    return fn(root, changed);
  }

  // Writes a temporary file beside the store and renames it over the old one, so a reader finds
  // either the old text or the new, never a mixture. Must run under the exclusive lock.
  SysResult<void> save(const std::string& text) {
    // The same folder keeps the rename within one file system.
    std::string temp = path_ + "." + std::to_string(current_process_id()) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(from_errno(errno, FsOp::kOpen, temp));
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 sets no errno, so EIO stands in and the loop cannot spin forever.
        err = n < 0 ? errno : EIO;
        break;
      }
      // write may take only part of the text; the next round goes on from here.
      done += size_t(n);
    }
    // Flushed before the rename, so that after a crash the store's name does not lead to data that
    // never reached the disk.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    if (err == 0 && ::rename(temp.c_str(), path_.c_str()) != 0) err = errno;
    // The error was saved in `err` because close and unlink may overwrite errno. The old store is
    // still in place.
    if (err != 0) {
      ::unlink(temp.c_str());
      return std::unexpected(from_errno(err, FsOp::kRename, path_));
    }
    return {};
  }

  Mutex mutex_;
  std::string path_;
};

// Reads one fault per line, as four fields split by white space: "set Soft* 2 5" fails the second
// matching set with code 5. A pattern therefore cannot hold spaces. Lines that do not parse are
// skipped, and an unreadable file gives no faults.
std::vector<RegistryFault> faults_from_file(const std::string& path) {
  std::vector<RegistryFault> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RegistryFault fault;
    if (fields >> fault.operation >> fault.key_pattern >> fault.nth >> fault.code) {
      out.push_back(std::move(fault));
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<Registry> make_memory_registry() { return std::make_unique<MemoryRegistry>(); }

std::unique_ptr<Registry> make_file_registry(std::string path) {
  return std::make_unique<FileRegistry>(std::move(path));
}

std::optional<std::string> default_registry_file() {
  // A variable set to an empty string counts as unset.
  if (auto named = get_env("NOLVO_REGISTRY_FILE"); named && !named->empty()) return named;
  std::optional<std::string> config = user_config_dir();
  if (!config) return std::nullopt;
  return *config + "/nolvo-file-manager/registry-hkcu.json";
}

// Null when no store path can be found. Each call makes a new object with fault counters of its
// own, though all use the file at the path found.
std::shared_ptr<Registry> user_registry() {
  std::optional<std::string> path = default_registry_file();
  if (!path) return nullptr;
  std::shared_ptr<Registry> registry = make_file_registry(*path);
  if (auto faults = get_env("NOLVO_REGISTRY_FAULTS"); faults && !faults->empty()) {
    for (RegistryFault& fault : faults_from_file(*faults)) registry->add_fault(std::move(fault));
  }
  return registry;
}

// Parsing and printing again removes differences in spacing, field order and unknown fields; keys
// and values keep their order.
Result<std::string> canonical_registry_text(std::string_view bytes) {
  Result<Key> tree = parse_tree(bytes);
  if (!tree) return std::unexpected(tree.error());
  return tree_text(*tree);
}

}  // namespace nolvo::platform
