/*
 * Checks, decodes and files video frames supplied by the caller, and finds them again later.
 * Storing tests the frame size and the video first, then looks in the cache, and only on a miss
 * decodes the data URL, writes a temporary file and commits it to its final path. Reading builds
 * the same key from the same values, so both sides must pass identical time, size and frame
 * dimensions to meet at one file.
 */
#include "src/image_thumbnails/video_thumbnail.hpp"

#include "base/base64.hpp"
#include "platform/fs.hpp"
#include "src/image_thumbnails/cache.hpp"

namespace nolvo::image_thumbnails {
namespace {

using platform::Follow;
using platform::fs;

// Accepts 1 to 384 on each side. Storing and reading share it, so a size that cannot be stored is
// an error on reading too, not a miss.
Result<void> check_frame_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return fail("Video thumbnail dimensions are invalid");
  if (width > kMaxVideoFrameSide || height > kMaxVideoFrameSide)
    return fail("Video thumbnail dimensions are too large");
  return {};
}

}  // namespace

Result<std::string> decode_video_thumbnail_data_url(std::string_view data_url) {
  const size_t comma = data_url.find(',');
  if (comma == std::string_view::npos) return fail("Video thumbnail data URL is invalid");
  // An exact match: other letter case or an extra parameter before the comma is refused.
  if (data_url.substr(0, comma) != "data:image/jpeg;base64") return fail("Video thumbnail format is unsupported");
  std::string_view text = data_url.substr(comma + 1);
  // Checked before decoding so that a huge text costs no allocation.
  if (text.size() / 4 * 3 > kMaxVideoFrameBytes + 2) return fail("Video thumbnail is too large");
  auto bytes = base64_decode_strict(text);
  if (!bytes) return fail("Failed to decode video thumbnail: " + bytes.error().message);
  if (bytes->empty()) return fail("Video thumbnail is empty");
  if (bytes->size() > kMaxVideoFrameBytes) return fail("Video thumbnail is too large");
  return bytes;
}

Result<std::string> store_video_thumbnail(std::string_view cache_dir, std::string_view path, uint64_t modified_time,
                                          uint64_t size, uint32_t width, uint32_t height,
                                          std::string_view thumbnail_data_url) {
  if (auto ok = check_frame_size(width, height); !ok) return std::unexpected(ok.error());
  auto md = fs().metadata(path, Follow::kYes);
  if (!md) return sys_failure("Failed to read video metadata: ", md.error());
  if (!md->is_regular()) return fail("Video thumbnail source is not a file");
  if (auto created = platform::create_dir_all(fs(), cache_dir); !created) {
    return sys_failure("Failed to create thumbnail cache directory: ", created.error());
  }
  const std::string final_path = video_thumbnail_cache_key(cache_dir, path, modified_time, size, width, height);
  auto hit = look_up_before_producing(cache_dir, final_path);
  if (!hit) return std::unexpected(hit.error());
  // The outer result tells whether the lookup worked, the inner optional whether something was
  // found.
  if (*hit) return path_text(**hit);

  auto bytes = decode_video_thumbnail_data_url(thumbnail_data_url);
  if (!bytes) return std::unexpected(bytes.error());
  // Must stay in scope until commit_thumbnail has returned, since its lifetime is what shields the
  // file.
  const InFlightTemp temp(final_path);  // spared by a clear until committed
  auto written = write_temp_file(temp.path(), "Failed to write video thumbnail: ", "Failed to write video thumbnail: ",
                                 [&bytes](const ByteSink& sink) { return sink(*bytes); });
  if (!written) return std::unexpected(written.error());
  auto committed = commit_thumbnail(temp.path(), final_path, "Failed to finalize video thumbnail: ");
  if (!committed) return std::unexpected(committed.error());
  return path_text(*committed);
}

Result<std::optional<std::string>> read_cached_video_thumbnail(std::string_view cache_dir, std::string_view path,
                                                               uint64_t modified_time, uint64_t size, uint32_t width,
                                                               uint32_t height) {
  if (auto ok = check_frame_size(width, height); !ok) return std::unexpected(ok.error());
  const std::string final_path = video_thumbnail_cache_key(cache_dir, path, modified_time, size, width, height);
  // Any metadata failure counts as no frame, not just a missing file.
  if (!fs().metadata(final_path, Follow::kYes)) return std::nullopt;
  return std::optional<std::string>(path_text(final_path));
}

}  // namespace nolvo::image_thumbnails
