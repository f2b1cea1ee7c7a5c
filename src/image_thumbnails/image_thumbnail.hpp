#pragma once
// Image thumbnails: the source itself when it is small enough to show, otherwise a PNG in the
// thumbnail cache, scaled with the triangle filter to touch a square box on one side.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nolvo::image_thumbnails {

inline constexpr uint32_t kMaxThumbnailDimension = 384;
inline constexpr uint64_t kMaxSourceBytes = 128ull << 20;
inline constexpr uint64_t kMaxSourcePixels = 50'000'000;
inline constexpr uint64_t kMaxDirectBytes = 512 * 1024;

// 384 when `max_dimension` is absent or 0, else the smaller of it and 384.
uint32_t effective_max_dimension(std::optional<uint32_t> max_dimension);

// The path of the picture to show for the image at `path`: its canonical path when the source
// lies in the cache folder or is a small web picture within the box, otherwise the cache file
// (made now on a miss). `modified_time` and `size` only make the key. Blocking.
Result<std::string> generate_image_thumbnail_file(std::string_view cache_dir, std::string_view path,
                                                  uint64_t modified_time, uint64_t size, uint32_t max_dimension);

}  // namespace nolvo::image_thumbnails
