#pragma once
// The hidden files uploads stream into before they get their names (".upload.<pid>.<n>.tmp"):
// never shown or served, and removed once the process that wrote them has ended.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nolvo::lan_share {

// The stem of AtomicFileWriter's temporary names for uploads.
inline constexpr std::string_view kUploadTempStem = "upload";

// The id of the process that writes the upload temporary called `name`; nothing for any other
// name.
std::optional<uint32_t> upload_temp_owner(std::string_view name);

inline bool is_upload_temp_name(std::string_view name) { return upload_temp_owner(name).has_value(); }

// Removes the upload temporaries (regular files only) in `folder` whose process no longer
// exists, as a crash mid-upload leaves them; answers how many went. Blocks.
size_t remove_stale_upload_temps(std::string_view folder);

}  // namespace nolvo::lan_share
