#pragma once
// Making links to several items in one folder: symbolic links, shortcuts (.lnk files), hard
// links and junctions (absolute directory symbolic links on this platform).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace nolvo::file_operations {

enum class LinkCreationKind { kSymlink, kShortcut, kHardlink, kJunction };

// "symlink", "shortcut", "hardlink", "junction"; none for anything else.
std::optional<LinkCreationKind> parse_link_creation_kind(std::string_view text);

struct FailedItem {
  std::string source_path;  // as received
  std::string error;
};

struct LinkCreationResult {
  bool success = false;  // at least one link made and no item failed
  std::vector<std::string> created_paths;
  std::vector<FailedItem> failed_items;
};

void to_json(OrderedJson& j, const FailedItem& item);
void to_json(OrderedJson& j, const LinkCreationResult& result);

// Candidates tried for one link's name before the item fails.
inline constexpr int kMaxLinkNameCandidates = 10000;

// Makes a link of `kind` in `destination` for each source, named after it and made unique.
// Fails as a whole only with "Destination is not a directory".
Result<LinkCreationResult> create_links(const std::vector<std::string>& sources, std::string_view destination,
                                        LinkCreationKind kind);

// A junction at `link` to the folder `target`: a directory symbolic link with an absolute target.
Result<void> create_junction(std::string_view target, std::string_view link, bool target_is_dir);

}  // namespace nolvo::file_operations
