/*
 * Finds the Explorer commands that package manifests declare, lists those that fit a selection and
 * runs one of them by number. Manifests become a list of handlers, one per CLSID, which
 * PackagedHandlers loads once and keeps. A listing filters that list by facts about the selected
 * paths, creates each command object, asks it for state, title and sub-commands, and numbers what
 * remains from 1. Invocation stores nothing between calls: it builds the listing again from the
 * same paths and looks the number up, so an identifier holds only while the paths and the
 * commands' answers stay the same.
 */
#include "src/open_with/modern_menu.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/xml_reader.hpp"
#include "src/open_with/icon_utils.hpp"

namespace nolvo::open_with {
namespace {

using platform::ComError;
using platform::ComResult;
using platform::ExplorerCommand;
using platform::ItemId;

// 16 MiB, or 16,777,216 bytes; a manifest of exactly this size is still accepted.
constexpr size_t kMaxManifestBytes = 16u << 20;

// Records how to reach a command again instead of holding its object, since the objects made for a
// listing are destroyed while it is built. The position counts in the list as sub_commands()
// returns it, with hidden, null and untitled entries included.
struct CommandSlot {
  platform::Clsid clsid;
  std::optional<size_t> sub_position;  // nothing for the top-level command
};

// Both parts are filled in one pass, so each identifier in `items`, children included, has its
// slot in `table`.
struct Listing {
  std::vector<ContextMenuItem> items;
  std::map<uint32_t, CommandSlot> table;
};

// Keeps one entry per CLSID in the order first seen. Types are compared in lower case but stored
// as first spelled: "Directory" followed by "directory" leaves only "Directory".
void add_handler(std::vector<PackagedMenuHandler>& handlers, const platform::Clsid& clsid, std::string type) {
  auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) { return h.clsid == clsid; });
  // The insertion may move the vector's storage, so `it` has to be taken from its result. The new
  // entry has no types yet, so the loop below finds no match and the type is always added.
  if (it == handlers.end()) it = handlers.insert(handlers.end(), PackagedMenuHandler{clsid, {}});
  std::string key = unicode::ascii_lower(type);
  for (const std::string& known : it->types) {
    if (unicode::ascii_lower(known) == key) return;
  }
  it->types.push_back(std::move(type));
}

// Walks `element` with `ancestors` above it, adding each Verb below a FileExplorerContextMenus.
void walk(const platform::XmlElement& element, std::vector<const platform::XmlElement*>& ancestors,
          std::vector<PackagedMenuHandler>& handlers) {
  // Compared without a namespace prefix: the desktop4:Verb of a manifest has to arrive here as
  // "Verb".
  if (element.name == "Verb") {
    bool in_menus = std::any_of(ancestors.begin(), ancestors.end(),
                                [](const auto* a) { return a->name == "FileExplorerContextMenus"; });
    const std::string* clsid_text = element.attribute("Clsid");
    // A missing or malformed Clsid gives nothing, which skips this verb but not the elements below
    // it.
    std::optional<platform::Clsid> clsid = clsid_text ? parse_handler_clsid(*clsid_text) : std::nullopt;
    if (in_menus && clsid) {
      std::string type = "*";
      // Searched from the back, so the nearest enclosing ItemType wins. With no ItemType, or one
      // without a Type attribute, the verb keeps "*".
      auto item_type =
          std::find_if(ancestors.rbegin(), ancestors.rend(), [](const auto* a) { return a->name == "ItemType"; });
      if (item_type != ancestors.rend()) {
        if (const std::string* value = (*item_type)->attribute("Type")) type = std::string(unicode::trim(*value));
      }
      add_handler(handlers, *clsid, std::move(type));
    }
  }
  // Pushed before the children and popped after them, so `ancestors` is exactly the path from the
  // root at each call. The pointers lead into the parsed tree, which must outlive the walk.
  ancestors.push_back(&element);
  for (const platform::XmlElement& child : element.children) walk(child, ancestors, handlers);
  ancestors.pop_back();
}

bool ascii_iequal(std::string_view a, std::string_view b) { return unicode::ascii_lower(a) == unicode::ascii_lower(b); }

// Compares one manifest type with one selected item. "*" stands for files only; a handler that
// wants both files and folders needs AllFileSystemObjects or a folder type as well.
bool type_matches(std::string_view type, const SelectedItemFacts& item) {
  type = unicode::trim(type);
  if (type == "*") return !item.is_dir;
  if (ascii_iequal(type, "Directory") || ascii_iequal(type, "Folder") || ascii_iequal(type, "Drive")) {
    return item.is_dir;
  }
  if (ascii_iequal(type, "AllFileSystemObjects")) return true;
  // Types such as Directory\Background concern a place in a folder window and not a selected item.
  if (type.find('\\') != std::string_view::npos) return false;
  // The item's extension carries its dot, so ".TXT" matches a.txt, while an item without an
  // extension matches no dotted type.
  if (type.starts_with('.')) return item.extension && ascii_iequal(type, *item.extension);
  return false;
}

// A command whose state cannot be read counts as visible.
bool is_hidden(ExplorerCommand& command, std::span<const ItemId> selection) {
  ComResult<uint32_t> state = command.state(selection, false);
  return state && (*state & platform::kCommandStateHidden) != 0;
}

// An empty result covers a failed call, an absent title and one that cleans to nothing, such as
// "&"; the listing drops the command in all three cases.
std::string title_of(ExplorerCommand& command, std::span<const ItemId> selection) {
  ComResult<std::optional<std::u16string>> title = command.title(selection);
  if (!title || !*title) return {};
  return clean_command_title(unicode::utf16_to_utf8(**title));
}

std::optional<std::string> icon_of(ExplorerCommand& command, std::span<const ItemId> selection,
                                   platform::IconResources& icons) {
  ComResult<std::optional<std::u16string>> location = command.icon(selection);
  if (!location || !*location) return std::nullopt;
  return icon_location_to_data_url(unicode::utf16_to_utf8(**location), icons);
}

// Gives one shell item per path, in the same order, or fails as a whole. For each path the first
// candidate that parses is taken.
Result<std::vector<ItemId>> create_shell_item_array(const ShellEnv& env, std::span<const std::string> paths) {
  std::vector<ItemId> items;
  for (const std::string& path : paths) {
    std::optional<std::string> error;
    std::optional<ItemId> found;
    for (const std::string& candidate : shell_path_candidates(env.policy, path)) {
      ComResult<ItemId> id = env.shell.names.parse(candidate);
      if (id) {
        found = std::move(*id);
        break;
      }
      // Overwritten on each attempt, so the message reported is that of the last candidate.
      error = fmt::format("Failed to parse path '{}': {}", candidate, id.error().cause());
    }
    if (!found) return fail(error.value_or("No paths provided"));
    items.push_back(std::move(*found));
  }
  return items;
}

// Identifiers depend on the order of the handlers and on which commands are skipped, so a change
// to any filter here changes listing and invocation together. Both must go through this function.
Listing collect_explorer_command_items(const ShellEnv& env, PackagedHandlers& handlers,
                                       std::span<const ItemId> selection, std::span<const SelectedItemFacts> facts,
                                       bool with_icons) {
  Listing listing;
  uint32_t next_id = 1;
  // Icons affect neither the filtering nor the numbering, so invocation can leave them out and
  // still get the same identifiers.
  auto icon = [&](ExplorerCommand& command) {
    return with_icons ? icon_of(command, selection, env.shell.icons) : std::nullopt;
  };
  for (const PackagedMenuHandler& handler : handlers.get()) {
    if (!handler_applies(handler, facts)) continue;
    ComResult<std::unique_ptr<ExplorerCommand>> command = env.shell.packages.create(handler.clsid);
    if (!command) continue;
    (*command)->set_selection(selection);
    if (is_hidden(**command, selection)) continue;
    std::string name = title_of(**command, selection);
    if (name.empty()) continue;
    // The number is taken only after the last check, so skipped commands leave no gap. A parent is
    // numbered before its children: parent 1, children 2 and 3, next handler 4.
    ContextMenuItem entry{next_id++, std::move(name), std::nullopt, icon(**command), std::nullopt};
    listing.table.emplace(entry.id, CommandSlot{handler.clsid, std::nullopt});

    std::vector<ContextMenuItem> children;
    ComResult<uint32_t> flags = (*command)->flags();
    if (flags && (*flags & platform::kCommandHasSubcommands) != 0) {
      // If the sub-commands cannot be fetched, the entry stays in the list as a plain command.
      if (auto subs = (*command)->sub_commands()) {
        for (size_t position = 0; position < subs->size(); ++position) {
          ExplorerCommand* sub = (*subs)[position].get();
          if (!sub || is_hidden(*sub, selection)) continue;
          std::string sub_name = title_of(*sub, selection);
          if (sub_name.empty()) continue;
          ContextMenuItem child{next_id++, std::move(sub_name), std::nullopt, icon(*sub), std::nullopt};
          // Stores the raw position, not the count of children shown. With a hidden and a null
          // entry in front, the first visible child has position 2.
          listing.table.emplace(child.id, CommandSlot{handler.clsid, position});
          children.push_back(std::move(child));
        }
      }
    }
    // With no visible child, `children` stays null instead of becoming an empty list.
    if (!children.empty()) entry.children = std::move(children);
    listing.items.push_back(std::move(entry));
  }
  return listing;
}

std::vector<SelectedItemFacts> facts_of(const ShellEnv& env, std::span<const std::string> paths) {
  std::vector<SelectedItemFacts> facts;
  for (const std::string& path : paths) facts.push_back(selected_item_facts(env.policy, path));
  return facts;
}

}  // namespace

// Trimming comes before the braces, because a space outside them would stop both loops. Repeated
// braces are removed too, and 31 or 33 digits give nothing.
std::optional<platform::Clsid> parse_handler_clsid(std::string_view value) {
  value = unicode::trim(value);
  while (value.starts_with('{')) value.remove_prefix(1);
  while (value.ends_with('}')) value.remove_suffix(1);
  std::string digits;
  for (char c : value) {
    if (c != '-') digits += c;
  }
  return platform::Clsid::from_hex(digits);
}

// Adds to what `handlers` already holds, so calls for several manifests merge their types by
// CLSID.
void add_manifest_handlers(std::string_view manifest, std::vector<PackagedMenuHandler>& handlers) {
  if (!unicode::is_valid_utf8(manifest)) return;
  Result<platform::XmlElement> root = platform::parse_xml(manifest);
  if (!root) return;
  std::vector<const platform::XmlElement*> ancestors;
  walk(*root, ancestors, handlers);
}

// A package without a folder, or whose manifest is unreadable or too large, is passed over and the
// others still load.
std::vector<PackagedMenuHandler> load_packaged_context_menu_handlers(platform::PackagedComCatalog& catalog) {
  std::vector<PackagedMenuHandler> handlers;
  for (const std::string& package : catalog.packages()) {
    std::optional<std::string> folder = catalog.package_folder(package);
    if (!folder) continue;
    std::string path = *folder + "/AppxManifest.xml";
    // Reads one byte past the limit so that an oversized file can be told from one that just fits.
    platform::SysResult<std::string> text = platform::fs().read_file_prefix(path, kMaxManifestBytes + 1);
    if (!text || text->size() > kMaxManifestBytes) continue;
    add_manifest_handlers(*text, handlers);
  }
  return handlers;
}

// Concurrent first callers wait for a single load. The list is not written again afterwards, so
// the reference stays valid as long as this object, and packages registered later do not appear in
// it.
const std::vector<PackagedMenuHandler>& PackagedHandlers::get() {
  std::call_once(once_, [this] { handlers_ = load_packaged_context_menu_handlers(catalog_); });
  return handlers_;
}

// Construction only stores the catalog reference; manifests are read at the first get().
PackagedHandlers& shared_packaged_handlers() {
  static PackagedHandlers handlers(platform::shell_backend().packages);
  return handlers;
}

SelectedItemFacts selected_item_facts(PathPolicy policy, std::string_view path) {
  SelectedItemFacts facts;
  platform::PathParts parts = platform::split_path(policy, path);
  if (!parts.parts.empty()) {
    std::string_view name = parts.parts.back();
    size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension. The last dot of ".." is at index 1, so
    // that name needs its own check.
    if (dot != std::string_view::npos && dot != 0 && name != "..") {
      facts.extension = "." + unicode::ascii_lower(name.substr(dot + 1));
    }
  }
  // Links are followed, so a link to a folder counts as a folder; an item whose metadata cannot be
  // read counts as a file.
  platform::SysResult<platform::FileMetadata> meta = platform::fs().metadata(path, platform::Follow::kYes);
  facts.is_dir = meta && meta->is_dir();
  return facts;
}

// Items may match through different types: ".txt" and "Directory" together cover a text file and a
// folder. An empty selection would fit every handler, which is why the callers turn it away first.
bool handler_applies(const PackagedMenuHandler& handler, std::span<const SelectedItemFacts> facts) {
  return std::all_of(facts.begin(), facts.end(), [&](const SelectedItemFacts& item) {
    return std::any_of(handler.types.begin(), handler.types.end(),
                       [&](const std::string& type) { return type_matches(type, item); });
  });
}

// Works from left to right: in "&&&x" the first two give '&', the third stands alone and goes,
// leaving "&x".
std::string clean_command_title(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    }
  }
  return std::string(unicode::trim(out));
}

ContextMenuResult get_modern_context_menu(const ShellEnv& env, PackagedHandlers& handlers,
                                          std::span<const std::string> paths) {
  if (paths.empty()) return {false, {}, "No paths provided"};
  // Declared before the shell items so that it is destroyed after them.
  platform::ShellApartment apartment(env.shell.names);
  Result<std::vector<ItemId>> selection = create_shell_item_array(env, paths);
  if (!selection) return {false, {}, std::move(selection.error().message)};
  std::vector<SelectedItemFacts> facts = facts_of(env, paths);
  return {true, collect_explorer_command_items(env, handlers, *selection, facts, true).items, std::nullopt};
}

ShellActionResult invoke_explorer_command_item(const ShellEnv& env, PackagedHandlers& handlers,
                                               std::span<const std::string> paths, uint32_t command_id) {
  using R = ShellActionResult;
  if (paths.empty()) return R::failed("No paths provided");
  platform::ShellApartment apartment(env.shell.names);
  Result<std::vector<ItemId>> selection = create_shell_item_array(env, paths);
  if (!selection) return R::failed(std::move(selection.error().message));
  std::vector<SelectedItemFacts> facts = facts_of(env, paths);
  // Recreates the numbering the caller saw; only the table is needed from it.
  Listing listing = collect_explorer_command_items(env, handlers, *selection, facts, false);
  auto slot = listing.table.find(command_id);
  if (slot == listing.table.end()) return R::failed("Command not found");

  ComResult<std::unique_ptr<ExplorerCommand>> command = env.shell.packages.create(slot->second.clsid);
  if (!command) return R::failed(fmt::format("Failed to create command: {}", command.error().cause()));
  (*command)->set_selection(*selection);
  ComResult<void> invoked;
  if (!slot->second.sub_position) {
    invoked = (*command)->invoke(*selection);
  } else {
    // Owns the sub-command objects, so it has to live until the invocation below is done.
    auto subs = (*command)->sub_commands();
    if (!subs) return R::failed(fmt::format("Failed to invoke command: {}", subs.error().cause()));
    size_t position = *slot->second.sub_position;
    // The list comes from a newly created command and may be shorter than the one just numbered,
    // so the position is checked again.
    if (position >= subs->size() || !(*subs)[position]) {
      // Nothing failed that left an error of its own: the thread's last error is 0.
      ComError last{0, "The operation completed successfully."};
      return R::failed(fmt::format("Failed to invoke command: {}", last.cause()));
    }
    ExplorerCommand& sub = *(*subs)[position];
    sub.set_selection(*selection);
    invoked = sub.invoke(*selection);
  }
  if (!invoked) return R::failed(fmt::format("Failed to invoke command: {}", invoked.error().cause()));
  return R::ok();
}

}  // namespace nolvo::open_with
