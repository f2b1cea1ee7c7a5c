/*
 * Replays a JSON script in place of the shell's COM interfaces, so menus, explorer commands,
 * packages and failures are whatever the script says. parse_shell_fixture builds the Script once;
 * afterwards the fixture and the menu and command objects it hands out only read it. Those objects
 * keep a plain reference to the fixture, so it must outlive them. Calls that go through log() are
 * recorded as compact JSON lines in one mutex-guarded list, and also in a file if the script names
 * one. Path lookups are not scripted and still go through fs().
 */
#include "platform/shell_fixture.hpp"

#include <fstream>
#include <map>

#include <fmt/core.h>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"

namespace nolvo::platform {

namespace {

// 16 MiB, or 16,777,216 bytes: the limit load_shell_fixture passes when it reads a file.
constexpr size_t kMaxFixtureBytes = 16u << 20;

// One scripted menu line. A submenu that is present, even with no entries, makes it a parent, and
// the searches by id and verb then skip its own id and verb.
struct Entry {
  std::u16string text;
  uint32_t id = 0;
  std::optional<std::string> verb;
  std::optional<GdiBitmap> bitmap;
  ComResult<void> invoke;
  std::optional<std::vector<Entry>> submenu;
};

struct Command {
  std::string name;  // for the log: the CLSID, with "/{slot}" for sub-commands
  std::optional<std::u16string> title;
  ComResult<void> title_outcome;
  std::optional<std::u16string> icon;
  uint32_t state = 0;
  uint32_t flags = 0;
  // False makes set_selection return nullopt instead of a result, and that call leaves no log
  // line.
  bool selection = true;
  ComResult<void> create;
  ComResult<void> invoke;
  std::vector<std::shared_ptr<const Command>> sub_commands;  // null slots stay null
};

// Reads a scripted result: null or "ok" is success, an object is a failure. Its "hresult" may be a
// number or hex text, so "80070005" and 2147942405 give the same code. Anything else throws, which
// parse_shell_fixture turns into an error.
ComResult<void> outcome(const Json& value) {
  if (value.is_null() || (value.is_string() && value.get<std::string>() == "ok")) return {};
  if (!value.is_object()) throw std::runtime_error("an outcome is \"ok\" or an object");
  const Json& code = value.at("hresult");
  uint32_t hresult = code.is_string() ? static_cast<uint32_t>(std::stoul(code.get<std::string>(), nullptr, 16))
                                      : code.get<uint32_t>();
  return std::unexpected(ComError{hresult, value.value("text", std::string())});
}

ComResult<void> outcome_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? ComResult<void>() : outcome(*it);
}

// A missing key and a JSON null both mean no text; a value that is not a string throws.
std::optional<std::u16string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return unicode::utf8_to_utf16(it->get<std::string>());
}

std::vector<Entry> entries(const Json& list, int depth) {
  // The top list has depth 0, so 17 levels are accepted. The bound also limits the recursion of
  // find_entry, find_verb and popup, which walk the same tree.
  if (depth > 16) throw std::runtime_error("menus nest too deep");
  std::vector<Entry> out;
  for (const Json& item : list) {
    Entry entry;
    entry.text = unicode::utf8_to_utf16(item.value("text", std::string()));
    entry.id = item.value("id", 0u);
    if (auto it = item.find("verb"); it != item.end() && !it->is_null()) entry.verb = it->get<std::string>();
    if (auto it = item.find("bitmap"); it != item.end() && !it->is_null()) {
      entry.bitmap = GdiBitmap{it->at("width").get<uint32_t>(), it->at("height").get<int32_t>(),
                               it->at("bgra").get<std::vector<uint8_t>>()};
    }
    entry.invoke = outcome_of(item, "invoke");
    if (auto it = item.find("submenu"); it != item.end() && !it->is_null()) entry.submenu = entries(*it, depth + 1);
    out.push_back(std::move(entry));
  }
  return out;
}

std::shared_ptr<const Command> command(const Json& object, std::string name, int depth) {
  // Null is tested before the depth, so an empty slot is accepted at any level and reaches the
  // caller as a null pointer.
  if (object.is_null()) return nullptr;
  if (depth > 8) throw std::runtime_error("sub-commands nest too deep");
  auto out = std::make_shared<Command>();
  out->name = name;
  out->title = optional_text(object, "title");
  out->title_outcome = outcome_of(object, "title_outcome");
  out->icon = optional_text(object, "icon");
  out->state = object.value("state", 0u);
  out->flags = object.value("flags", 0u);
  out->selection = object.value("selection", true);
  out->create = outcome_of(object, "create");
  out->invoke = outcome_of(object, "invoke");
  if (auto it = object.find("sub_commands"); it != object.end()) {
    // Null slots are counted too: in [null, {...}] the second command is named with "/1", its
    // position in the list.
    size_t slot = 0;
    for (const Json& sub : *it) {
      out->sub_commands.push_back(command(sub, fmt::format("{}/{}", name, slot++), depth + 1));
    }
  }
  return out;
}

Json item_paths(std::span<const ItemId> items) {
  Json out = Json::array();
  for (const ItemId& item : items) out.push_back(item.path);
  return out;
}

// Searches depth first in script order, so the first of several entries with the same id wins. The
// id is the absolute one from the script, not an offset.
const Entry* find_entry(const std::vector<Entry>& list, uint32_t id) {
  for (const Entry& entry : list) {
    if (entry.submenu) {
      if (const Entry* found = find_entry(*entry.submenu, id)) return found;
    } else if (entry.id == id) {
      return &entry;
    }
  }
  return nullptr;
}

// Walks like find_entry but compares verbs ignoring ASCII case; entries without a verb never
// match.
const Entry* find_verb(const std::vector<Entry>& list, std::string_view verb) {
  for (const Entry& entry : list) {
    if (entry.submenu) {
      if (const Entry* found = find_verb(*entry.submenu, verb)) return found;
    } else if (entry.verb && unicode::ascii_lower(*entry.verb) == unicode::ascii_lower(verb)) {
      return &entry;
    }
  }
  return nullptr;
}

// Builds a fresh PopupMenu tree on each query. A plain entry keeps a null submenu, while an entry
// with an empty submenu gets a menu without positions.
PopupMenu popup(const std::vector<Entry>& list) {
  PopupMenu menu;
  for (const Entry& entry : list) {
    MenuPosition position{entry.id, entry.text, entry.bitmap, nullptr};
    if (entry.submenu) position.submenu = std::make_shared<PopupMenu>(popup(*entry.submenu));
    menu.positions.push_back(std::move(position));
  }
  return menu;
}

}  // namespace

// The parsed script. Menus are keyed by item path, while query, shell_execute and properties each
// hold one outcome for the whole fixture. std::less<> lets the string maps be searched with a
// string_view without building a string.
struct ShellFixture::Script {
  std::optional<std::string> log_path;
  std::optional<std::string> profile;
  std::map<std::string, std::vector<Entry>, std::less<>> menus;
  ComResult<void> query, shell_execute, properties;
  std::map<std::string, ComResult<void>, std::less<>> verbs;
  std::vector<std::pair<std::string, std::optional<std::string>>> packages;
  std::map<Clsid, std::shared_ptr<const Command>> commands;
};

namespace {

class FixtureMenu final : public ContextMenu {
 public:
  FixtureMenu(ShellFixture& fixture, std::vector<ItemId> items) : fixture_(fixture), items_(std::move(items)) {
    // Only a selection of exactly one item can have a scripted menu; several items, or a path not
    // listed, leave entries_ null and the popup empty. The pointer stays valid because the map is
    // not changed after parsing.
    if (items_.size() == 1) {
      auto it = fixture_.script().menus.find(items_.front().path);
      if (it != fixture_.script().menus.end()) entries_ = &it->second;
    }
  }

  ComResult<PopupMenu> query(uint32_t first, uint32_t) override {
    // Kept because later calls pass offsets from this first id. It is stored even if the scripted
    // query then fails.
    first_ = first;
    log("query", Json::object());
    if (!fixture_.script().query) return std::unexpected(fixture_.script().query.error());
    return entries_ ? popup(*entries_) : PopupMenu{};
  }

  ComResult<VerbBuffer> command_string(uint32_t offset) override {
    log("command_string", {{"offset", offset}});
    // Turns the offset back into a script id: after query(1, ...) offset 4 means the entry with id
    // 5. Scripts therefore need ids that fit the first id the caller uses.
    const Entry* entry = entries_ ? find_entry(*entries_, offset + first_) : nullptr;
    if (!entry || !entry->verb) return std::unexpected(invalid_arg_error());
    return verb_buffer(*entry->verb);
  }

  ComResult<void> invoke(uint16_t offset) override {
    log("invoke", {{"offset", offset}});
    const Entry* entry = entries_ ? find_entry(*entries_, offset + first_) : nullptr;
    if (!entry) return std::unexpected(invalid_arg_error());
    return entry->invoke;
  }

  ComResult<void> invoke_verb(std::string_view verb) override {
    log("invoke_verb", {{"verb", verb}});
    // An entry of this menu takes precedence over the fixture-wide "verbs" table. That table is
    // matched by exact case, unlike the menu entries, and a verb found in neither is an invalid
    // argument.
    if (const Entry* entry = entries_ ? find_verb(*entries_, verb) : nullptr) return entry->invoke;
    auto it = fixture_.script().verbs.find(verb);
    if (it != fixture_.script().verbs.end()) return it->second;
    return std::unexpected(invalid_arg_error());
  }

 private:
  void log(std::string_view call, Json fields) {
    Json line = {{"call", call}, {"items", item_paths(items_)}};
    if (fields.is_object()) line.update(fields);
    fixture_.log(dump_compact(line));
  }

  ShellFixture& fixture_;
  std::vector<ItemId> items_;
  const std::vector<Entry>* entries_ = nullptr;
  uint32_t first_ = 1;
};

class FixtureCommand final : public ExplorerCommand {
 public:
  FixtureCommand(ShellFixture& fixture, std::shared_ptr<const Command> command)
      : fixture_(fixture), command_(std::move(command)) {}

  std::optional<ComResult<void>> set_selection(std::span<const ItemId> items) override {
    if (!command_->selection) return std::nullopt;
    log("set_selection", items);
    return ComResult<void>();
  }
  ComResult<uint32_t> state(std::span<const ItemId> items, bool) override {
    log("state", items);
    return command_->state;
  }
  ComResult<std::optional<std::u16string>> title(std::span<const ItemId> items) override {
    log("title", items);
    // A scripted failure hides the title. Without one, a command that has no title succeeds with
    // nullopt, which callers must tell apart from an error.
    if (!command_->title_outcome) return std::unexpected(command_->title_outcome.error());
    return command_->title;
  }
  ComResult<std::optional<std::u16string>> icon(std::span<const ItemId> items) override {
    log("icon", items);
    return command_->icon;
  }
  ComResult<uint32_t> flags() override {
    log("flags", {});
    return command_->flags;
  }
  ComResult<std::vector<std::shared_ptr<ExplorerCommand>>> sub_commands() override {
    log("sub_commands", {});
    std::vector<std::shared_ptr<ExplorerCommand>> out;
    for (const auto& sub : command_->sub_commands) {
      // Null slots are passed on so that positions still agree with the "/{slot}" names in the
      // log.
      out.push_back(sub ? std::make_shared<FixtureCommand>(fixture_, sub) : nullptr);
    }
    return out;
  }
  ComResult<void> invoke(std::span<const ItemId> items) override {
    log("invoke_command", items);
    return command_->invoke;
  }

 private:
  void log(std::string_view call, std::span<const ItemId> items) {
    fixture_.log(dump_compact(Json{{"call", call}, {"command", command_->name}, {"items", item_paths(items)}}));
  }

  ShellFixture& fixture_;
  std::shared_ptr<const Command> command_;
};

}  // namespace

// Syntax errors come back from the strict parser, while wrong types, missing required fields and
// excessive nesting throw and are caught below. Either way the caller gets an error text and no
// half-filled fixture.
Result<std::shared_ptr<ShellFixture>> parse_shell_fixture(std::string_view text) {
  std::string error;
  std::optional<Json> json = parse_json_strict(text, &error);
  if (!json) return fail("shell fixture: " + error);
  auto script = std::make_unique<ShellFixture::Script>();
  try {
    if (auto it = json->find("log"); it != json->end()) script->log_path = it->get<std::string>();
    if (auto it = json->find("profile"); it != json->end()) script->profile = it->get<std::string>();
    if (auto it = json->find("menus"); it != json->end()) {
      for (const auto& [path, list] : it->items()) script->menus.emplace(path, entries(list, 0));
    }
    script->query = outcome_of(*json, "query");
    script->shell_execute = outcome_of(*json, "shell_execute");
    script->properties = outcome_of(*json, "properties");
    if (auto it = json->find("verbs"); it != json->end()) {
      for (const auto& [verb, result] : it->items()) script->verbs.emplace(verb, outcome(result));
    }
    if (auto it = json->find("packages"); it != json->end()) {
      for (const Json& package : *it) {
        std::optional<std::string> folder;
        if (auto f = package.find("folder"); f != package.end() && !f->is_null()) folder = f->get<std::string>();
        script->packages.emplace_back(package.at("name").get<std::string>(), std::move(folder));
      }
    }
    if (auto it = json->find("commands"); it != json->end()) {
      for (const auto& [key, object] : it->items()) {
        std::string digits;
        for (char c : key) {
          // Braces and dashes are dropped, so a CLSID may be written with or without them. Only
          // the remaining digits are parsed.
          if (c != '{' && c != '}' && c != '-') digits += c;
        }
        std::optional<Clsid> clsid = Clsid::from_hex(digits);
        if (!clsid) return fail("shell fixture: bad CLSID " + key);
        // The command is named by clsid->text() rather than the key as written, so log lines do
        // not depend on the script's spelling. If two spellings give the same CLSID, emplace keeps
        // the first one.
        script->commands.emplace(*clsid, command(object, clsid->text(), 0));
      }
    }
  } catch (const std::exception& e) {
    return fail(std::string("shell fixture: ") + e.what());
  }
  return std::make_shared<ShellFixture>(std::move(script));
}

Result<std::shared_ptr<ShellFixture>> load_shell_fixture(const std::string& path) {
  SysResult<std::string> text = fs().read_file_prefix(path, kMaxFixtureBytes);
  if (!text) return fail(platform::to_error(text.error(), fmt::format("shell fixture {}", path)));
  return parse_shell_fixture(*text);
}

ShellFixture::ShellFixture(std::unique_ptr<Script> script) : script_(std::move(script)) {}
// Defined here because Script is a complete type only in this file, and destroying a unique_ptr to
// it needs that.
ShellFixture::~ShellFixture() = default;

// The fixture itself fills the first three places; icon resources come from real_icon_resources()
// and are not scripted.
ShellBackend ShellFixture::backend() { return {*this, *this, *this, real_icon_resources()}; }

std::vector<std::string> ShellFixture::calls() const {
  MutexLock lock(&mu_);
  return calls_;
}

// The lock covers both the file append and the list, so lines from several threads stay whole and
// both keep the same order. The file is reopened for each line and closed again, so it can be read
// while the fixture lives.
void ShellFixture::log(std::string line) {
  MutexLock lock(&mu_);
  if (script_->log_path) {
    std::ofstream out(*script_->log_path, std::ios::app);
    out << line << '\n';
  }
  calls_.push_back(std::move(line));
}

ComResult<ItemId> ShellFixture::parse(std::string_view path) {
  // Logged before the path is checked, so refused calls appear in the log as well.
  log(dump_compact(Json{{"call", "parse"}, {"path", path}}));
  if (path.empty()) return std::unexpected(invalid_arg_error());
  SysResult<std::string> canonical = fs().canonical_path(path);
  if (!canonical) return std::unexpected(com_error_from(canonical.error()));
  return ItemId{std::move(*canonical)};
}

ComResult<ItemId> ShellFixture::profile_item() {
  log(dump_compact(Json{{"call", "profile_item"}}));
  // Without a scripted profile this fails with kFail, whereas profile_path() returns nullopt and
  // logs nothing.
  if (!script_->profile) return std::unexpected(ComError{hresult::kFail, ""});
  return ItemId{"profile:" + *script_->profile};
}

std::optional<std::string> ShellFixture::profile_path() { return script_->profile; }

ComResult<void> ShellFixture::shell_execute(const ShellExecuteRequest& request) {
  log(dump_compact(Json{{"call", "shell_execute"}, {"verb", request.verb}, {"file", request.file}}));
  return script_->shell_execute;
}

ComResult<std::unique_ptr<ContextMenu>> ShellFixture::context_menu(std::span<const ItemId> items) {
  log(dump_compact(Json{{"call", "context_menu"}, {"items", item_paths(items)}}));
  if (items.empty()) return std::unexpected(invalid_arg_error());
  return std::make_unique<FixtureMenu>(*this, std::vector<ItemId>(items.begin(), items.end()));
}

ComResult<ItemId> ShellFixture::parse_child(const ItemId& folder, std::string_view name) {
  log(dump_compact(Json{{"call", "parse_child"}, {"folder", folder.path}, {"name", name}}));
  std::string path = folder.path + "/" + std::string(name);
  // Checks the child without following a link, and keeps the joined path as it is rather than
  // making it canonical as parse() does.
  SysResult<FileMetadata> meta = fs().metadata(path, Follow::kNo);
  if (!meta) return std::unexpected(com_error_from(meta.error()));
  return ItemId{std::move(path)};
}

ComResult<void> ShellFixture::show_properties(const ItemId& item) {
  log(dump_compact(Json{{"call", "show_properties"}, {"item", item.path}}));
  return script_->properties;
}

std::vector<std::string> ShellFixture::packages() {
  std::vector<std::string> out;
  for (const auto& package : script_->packages) out.push_back(package.first);
  return out;
}

// Matches the full name exactly. An unknown package and one scripted without a folder both give
// nullopt, and neither lookup is logged.
std::optional<std::string> ShellFixture::package_folder(std::string_view full_name) {
  for (const auto& package : script_->packages) {
    if (package.first == full_name) return package.second;
  }
  return std::nullopt;
}

ComResult<std::unique_ptr<ExplorerCommand>> ShellFixture::create(const Clsid& clsid) {
  log(dump_compact(Json{{"call", "create"}, {"clsid", clsid.text()}}));
  auto it = script_->commands.find(clsid);
  // A CLSID missing from the script fails as an unregistered class, while a listed one can still
  // fail with its own "create" outcome.
  if (it == script_->commands.end()) return std::unexpected(ComError{0x80040154, "Class not registered"});
  if (!it->second->create) return std::unexpected(it->second->create.error());
  return std::make_unique<FixtureCommand>(*this, it->second);
}

}  // namespace nolvo::platform
