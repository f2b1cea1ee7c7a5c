#pragma once
// The packaged context-menu handlers (Explorer commands declared in package manifests): listed
// for a selection and invoked by the identifier the listing gave.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/open_with/context_menu.hpp"

namespace nolvo::open_with {

struct PackagedMenuHandler {
  platform::Clsid clsid;
  std::vector<std::string> types;  // no two equal ignoring ASCII case, in the order first seen

  friend bool operator==(const PackagedMenuHandler&, const PackagedMenuHandler&) = default;
};

// A manifest "Clsid" value: trimmed, leading '{' and trailing '}' and every '-' dropped, then
// exactly 32 hexadecimal digits.
std::optional<platform::Clsid> parse_handler_clsid(std::string_view value);

// Adds the verbs of every FileExplorerContextMenus element of `manifest` to `handlers`. A
// manifest that is not UTF-8, not well-formed or holds a document type declaration adds nothing.
void add_manifest_handlers(std::string_view manifest, std::vector<PackagedMenuHandler>& handlers);

// Reads every registered package's AppxManifest.xml.
std::vector<PackagedMenuHandler> load_packaged_context_menu_handlers(platform::PackagedComCatalog& catalog);

// The handler list of one catalog, loaded on first use and kept.
class PackagedHandlers {
 public:
  explicit PackagedHandlers(platform::PackagedComCatalog& catalog) : catalog_(catalog) {}
  const std::vector<PackagedMenuHandler>& get();

 private:
  platform::PackagedComCatalog& catalog_;
  std::once_flag once_;
  std::vector<PackagedMenuHandler> handlers_;  // written once under once_
};

// The handlers of the shared shell layer's catalog.
PackagedHandlers& shared_packaged_handlers();

struct SelectedItemFacts {
  std::optional<std::string> extension;  // "." and the lower-cased text after the last dot
  bool is_dir = false;
};
SelectedItemFacts selected_item_facts(PathPolicy policy, std::string_view path);

// Whether every item matches at least one of the handler's types.
bool handler_applies(const PackagedMenuHandler& handler, std::span<const SelectedItemFacts> facts);

// "&&" becomes '&', every other '&' goes; then white space trimmed.
std::string clean_command_title(std::string_view text);

// The body of get_modern_context_menu.
ContextMenuResult get_modern_context_menu(const ShellEnv& env, PackagedHandlers& handlers,
                                          std::span<const std::string> paths);

// The body of invoke_modern_context_menu_item.
ShellActionResult invoke_explorer_command_item(const ShellEnv& env, PackagedHandlers& handlers,
                                               std::span<const std::string> paths, uint32_t command_id);

}  // namespace nolvo::open_with
