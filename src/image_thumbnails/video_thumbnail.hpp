#pragma once
// Video frames: the interface captures a frame itself and hands it over as a JPEG data URL; it
// is kept as sent in the thumbnail cache under the video's path, time, size and frame size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::image_thumbnails {

inline constexpr uint32_t kMaxVideoFrameSide = 384;
inline constexpr size_t kMaxVideoFrameBytes = 2 * 1024 * 1024;

// The bytes of "data:image/jpeg;base64," followed by strict base64, 1 byte to 2 MiB. Nothing
// tests that they form a JPEG.
Result<std::string> decode_video_thumbnail_data_url(std::string_view data_url);

// Stores the frame (an existing key answers at once, the data URL unread) and answers its path.
// Blocking.
Result<std::string> store_video_thumbnail(std::string_view cache_dir, std::string_view path, uint64_t modified_time,
                                          uint64_t size, uint32_t width, uint32_t height,
                                          std::string_view thumbnail_data_url);

// The stored frame's path, or nothing. Takes no lock, creates nothing, never looks at the video.
Result<std::optional<std::string>> read_cached_video_thumbnail(std::string_view cache_dir, std::string_view path,
                                                               uint64_t modified_time, uint64_t size, uint32_t width,
                                                               uint32_t height);

}  // namespace nolvo::image_thumbnails
