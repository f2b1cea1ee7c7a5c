#pragma once
// The share's route tables, each bound to one read-only state.

#include <memory>

#include "src/http_server/router.hpp"
#include "src/lan_share/handlers.hpp"

namespace nolvo::lan_share {

// Folder share: the directory page, the icon, the listing, the upload and the files; request
// bodies up to kFolderShareBodyLimit.
std::shared_ptr<http_server::Router> build_ftp_share_router(std::shared_ptr<const LanShareState> state);
// Media share of a folder or a hub: the media page, the icon, the listing and the files.
std::shared_ptr<http_server::Router> build_stream_share_router(std::shared_ptr<const LanShareState> state);
// Single file: "/" only.
std::shared_ptr<http_server::Router> build_single_file_share_router(std::shared_ptr<const LanShareState> state);

inline constexpr uint64_t kFolderShareBodyLimit = 536'870'912;

}  // namespace nolvo::lan_share
