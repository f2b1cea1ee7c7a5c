#pragma once
// The share's route tables, each bound to one read-only state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/http_server/router.hpp"
#include "src/lan_share/internal/handlers.hpp"

namespace nolvo::lan_share {

// Folder share: the directory page, the icon, the listing, the upload and the files; request
// bodies up to kFolderShareBodyLimit.
std::shared_ptr<http_server::Router> build_ftp_share_router(std::shared_ptr<const LanShareState> state);
// Media share of a folder or a hub: the media page, the icon, the listing and the files.
std::shared_ptr<http_server::Router> build_stream_share_router(std::shared_ptr<const LanShareState> state);
// Single file: "/" only.
std::shared_ptr<http_server::Router> build_single_file_share_router(std::shared_ptr<const LanShareState> state);

inline constexpr uint64_t kFolderShareBodyLimit = 536'870'912;

// The hub's entries as canonical regular files in order, duplicates dropped; the first failing
// entry ends it ("Path does not exist: ", "Failed to resolve path: " + the entry as sent,
// "Multi-file share requires files only"); fewer than two: "Select at least two files for
// multi-file share".
Result<std::vector<std::string>> validate_hub_paths(const std::vector<std::string>& entries);

// The share's state from start's arguments: a hub for two or more `hub_paths` (mode "stream"
// only), else `path`, which must exist.
Result<std::shared_ptr<LanShareState>> resolve_share_source(std::string_view path, std::string_view mode,
                                                            const std::optional<std::vector<std::string>>& hub_paths);

// The route table for `mode` ("ftp" or "stream"), or "Unknown share mode: " + mode.
Result<std::shared_ptr<http_server::Router>> choose_lan_share_router(std::string_view mode,
                                                                     std::shared_ptr<const LanShareState> state,
                                                                     bool root_is_dir);

struct BuiltShare {
  std::shared_ptr<const LanShareState> state;
  std::shared_ptr<http_server::Router> router;
};

// resolve_share_source, then choose_lan_share_router. (Start checks the address and the port
// between the two, so it calls them apart when that order matters.)
Result<BuiltShare> build_share(std::string_view path, std::string_view mode,
                               const std::optional<std::vector<std::string>>& hub_paths);

}  // namespace nolvo::lan_share
